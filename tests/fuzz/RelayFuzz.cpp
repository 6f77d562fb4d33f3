// Feeds the input to the relay's readers: as a text from the relay, as a binary frame and as a relay
// URL typed by the user. Checks what each promises: ids in range, nonces within bounds, frames that
// re-encode to their own bytes, and normalised URLs that normalise to themselves.

#include "core/Relay/RelayProtocol.h"
#include "core/Relay/UrlComponents.h"

#include <cstdlib>
#include <string_view>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto inbound = RelayProtocol::parse(text)) {
        if (auto* challenge = std::get_if<RelayProtocol::Challenge>(&*inbound)) {
            if (challenge->nonce.empty() || challenge->nonce.size() > 4 * RelayProtocol::maxNonce) std::abort();
        } else if (auto* open = std::get_if<RelayProtocol::Open>(&*inbound)) {
            if (open->sid == 0) std::abort();
        } else if (auto* close = std::get_if<RelayProtocol::Close>(&*inbound)) {
            if (close->sid == 0) std::abort();
        }
        if (text != "pong" && size > RelayProtocol::maxText) std::abort();
    }

    if (auto frame = RelayProtocol::decodeData(std::span(data, size))) {
        auto again = RelayProtocol::encodeData(frame->first, frame->second);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    } else if (size >= 4) {
        std::abort();
    }

    if (auto base = RelayProtocol::normalizedBaseURL(text)) {
        if (RelayProtocol::normalizedBaseURL(*base) != base) std::abort();
        if (!base->starts_with("wss://") && !base->starts_with("ws://")) std::abort();
    }
    if (auto url = UrlComponents::parse(text)) (void)url->queryItems();
    return 0;
}
