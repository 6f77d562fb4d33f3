// Decodes the input as a control message. Whatever decodes must encode, decode again to an equal message,
// and encode to the same text a second time. Any failure must be a MessageError.

#include "core/Protocol/MessageCodec.h"

#include <cmath>
#include <cstdlib>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Message message;
    try {
        message = MessageCodec::decode(std::span(data, size));
    } catch (const MessageError&) {
        return 0;
    }
    (void)typeName(message);
    if (std::holds_alternative<msg::Unknown>(message)) {
        try {
            (void)MessageCodec::encode(message);
            std::abort();  // unknown messages are never encoded
        } catch (const MessageError&) {
        }
        return 0;
    }
    // Decoded text is valid UTF-8 and decoded numbers are finite, so encoding cannot fail.
    const std::string first = MessageCodec::encode(message);
    const Message again = MessageCodec::decode(first);
    if (!(again == message)) {
        std::abort();
    }
    if (MessageCodec::encode(again) != first) {
        std::abort();
    }
    return 0;
}
