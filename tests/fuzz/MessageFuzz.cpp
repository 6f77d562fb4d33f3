// Decodes the input as a control message. Whatever decodes must encode, decode again to an equal message,
// and encode to the same text a second time. Any failure must be a MessageError. A file chunk read without
// a JSON tree must be exactly what the general decoder reads from the same bytes.

#include "core/Protocol/MessageCodec.h"
#include "core/Protocol/TransferChunkReader.h"

#include <cmath>
#include <cstdlib>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto chunk = TransferChunkReader::read(body)) {
        Message general;
        try {
            general = MessageCodec::decodeTree(body);
        } catch (const MessageError&) {
            std::abort();  // read as a chunk, refused by the general decoder
        }
        if (!(general == Message(msg::TransferChunk{chunk->id, chunk->seq, std::string(chunk->b64)}))) std::abort();
    }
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
