// File chunks read without a JSON tree: for every body, plain or not, the codec gives what the general
// decoder gives, and only the plain form takes the short way.

#include "core/Protocol/MessageCodec.h"
#include "core/Protocol/TransferChunkReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// What a decoder made of a body, as one comparable line.
template <typename Decode>
std::string outcome(Decode decode, std::string_view body) {
    // A decoded message and a thrown MessageError both become text, so one table row can expect
    // either a chunk or an error with a single string. An exception of another type passes through
    // and fails the test that called.
    try {
        const Message message = decode(body);
        if (const auto* chunk = std::get_if<msg::TransferChunk>(&message))
            return "chunk " + std::to_string(chunk->id) + " " + std::to_string(chunk->seq) + " " +
                   std::string(chunk->b64.view());
        if (const auto* unknown = std::get_if<msg::Unknown>(&message)) return "unknown " + unknown->type;
        return std::string(typeName(message));
    } catch (const MessageError& error) {
        return error.text();
    }
}

// One row of the table: a body, the line that outcome must give for it, and whether the short
// reader must accept it.
struct Case {
    const char* name;
    std::string body;
    std::string expected;
    // False covers two cases: bodies the general decoder still reads and bodies it refuses. An id
    // of 18 digits is plain while one of 19 digits is not, although both decode to a chunk.
    bool plain;  // read without a tree
};

// Begins with a comma and closes the object, so a row has to supply only the opening brace and the
// first member. For example {"b64":5 followed by this is a whole object with id 1 and seq 0.
const std::string tail = R"(,"id":1,"seq":0,"type":"transferChunk"})";

TEST(TransferChunkReader, EveryFormDecodesAsTheGeneralDecoderDecodesIt) {
    const Case cases[] = {
        {"as a sender writes it", R"({"b64":"AAEC","id":7,"seq":0,"type":"transferChunk"})", "chunk 7 0 AAEC", true},
        {"keys in another order", R"({"type":"transferChunk","seq":3,"id":9,"b64":"QUJD"})", "chunk 9 3 QUJD", true},
        {"white space between tokens", " \n{ \"b64\" : \"QUJD\" ,\t\"id\":1 , \"seq\" :2,\"type\":\"transferChunk\" }\r\n",
         "chunk 1 2 QUJD", true},
        {"negative and zero numbers", R"({"b64":"QUJD","id":-0,"seq":-12,"type":"transferChunk"})", "chunk 0 -12 QUJD",
         true},
        {"empty body text", R"({"b64":"")" + tail, "chunk 1 0 ", true},
        {"18 digits", R"({"b64":"QUJD","id":123456789012345678,"seq":0,"type":"transferChunk"})",
         "chunk 123456789012345678 0 QUJD", true},

        // Escapes and other text: the general decoder reads them.
        {"escaped slash in the body", R"({"b64":"ab\/c")" + tail, "chunk 1 0 ab/c", false},
        {"unicode escape in the body", R"({"b64":"QU\u004aD")" + tail, "chunk 1 0 QUJD", false},
        {"escaped quote in the body", R"({"b64":"a\"b")" + tail, "chunk 1 0 a\"b", false},
        {"escaped type", R"({"b64":"QUJD","id":1,"seq":0,"type":"transfer\u0043hunk"})", "chunk 1 0 QUJD", false},
        {"escaped key", R"({"b\u0036\u0034":"QUJD")" + tail, "chunk 1 0 QUJD", false},
        {"UTF-8 in the body", "{\"b64\":\"QUJD\xc3\xa9\"" + tail, "chunk 1 0 QUJD\xc3\xa9", false},
        {"a key the message does not name", R"({"b64":"QUJD","id":1,"seq":0,"type":"transferChunk","x":[1]})",
         "chunk 1 0 QUJD", false},
        {"whole float id", R"({"b64":"QUJD","id":7.0,"seq":0,"type":"transferChunk"})", "chunk 7 0 QUJD", false},
        {"exponent seq", R"({"b64":"QUJD","id":1,"seq":1e2,"type":"transferChunk"})", "chunk 1 100 QUJD", false},
        {"19 digits", R"({"b64":"QUJD","id":1234567890123456789,"seq":0,"type":"transferChunk"})",
         "chunk 1234567890123456789 0 QUJD", false},

        // Missing fields and wrong types.
        {"no b64", R"({"id":1,"seq":0,"type":"transferChunk"})", R"(missingField("transferChunk", "b64"))", false},
        {"no id", R"({"b64":"QUJD","seq":0,"type":"transferChunk"})", R"(missingField("transferChunk", "id"))", false},
        {"no seq", R"({"b64":"QUJD","id":1,"type":"transferChunk"})", R"(missingField("transferChunk", "seq"))", false},
        {"b64 a number", R"({"b64":5)" + tail, R"(missingField("transferChunk", "b64"))", false},
        {"b64 an object", R"({"b64":{"a":"QUJD"})" + tail, R"(missingField("transferChunk", "b64"))", false},
        {"id a string", R"({"b64":"QUJD","id":"1","seq":0,"type":"transferChunk"})",
         R"(missingField("transferChunk", "id"))", false},
        {"id null", R"({"b64":"QUJD","id":null,"seq":0,"type":"transferChunk"})",
         R"(missingField("transferChunk", "id"))", false},
        {"seq true", R"({"b64":"QUJD","id":1,"seq":true,"type":"transferChunk"})",
         R"(missingField("transferChunk", "seq"))", false},
        {"seq a fraction", R"({"b64":"QUJD","id":1,"seq":0.5,"type":"transferChunk"})",
         R"(missingField("transferChunk", "seq"))", false},
        {"id out of range", R"({"b64":"QUJD","id":9223372036854775808,"seq":0,"type":"transferChunk"})",
         R"(missingField("transferChunk", "id"))", false},
        {"every field missing: the first in reading order", R"({"type":"transferChunk"})",
         R"(missingField("transferChunk", "id"))", false},

        // Duplicate keys: the last one counts.
        {"b64 twice", R"({"b64":"AAAA","b64":"QUJD")" + tail, "chunk 1 0 QUJD", false},
        {"id twice", R"({"b64":"QUJD","id":5,"id":6,"seq":0,"type":"transferChunk"})", "chunk 6 0 QUJD", false},
        {"type twice, chunk last", R"({"type":"ping","b64":"QUJD","id":1,"seq":0,"type":"transferChunk"})",
         "chunk 1 0 QUJD", false},
        {"type twice, chunk first", R"({"type":"transferChunk","b64":"QUJD","id":1,"seq":0,"t":1,"type":"ping"})",
         "ping", false},

        // Other types and broken JSON.
        {"type in another case", R"({"b64":"QUJD","id":1,"seq":0,"type":"TransferChunk"})", "unknown TransferChunk",
         false},
        {"type with a blank", R"({"b64":"QUJD","id":1,"seq":0,"type":"transferChunk "})", "unknown transferChunk ",
         false},
        {"no type", R"({"b64":"QUJD","id":1,"seq":0})", R"(badJSON("missing \"type\""))", false},
        {"text after the object", R"({"b64":"QUJD")" + tail + "x", R"(badJSON("missing \"type\""))", false},
        {"two objects", R"({"b64":"QUJD")" + tail + R"({"b64":"QUJD")" + tail, R"(badJSON("missing \"type\""))", false},
        {"trailing comma", R"({"b64":"QUJD","id":1,"seq":0,"type":"transferChunk",})", R"(badJSON("missing \"type\""))",
         false},
        {"tab inside the body", "{\"b64\":\"QU\tJD\"" + tail, R"(badJSON("missing \"type\""))", false},
        {"invalid UTF-8 in the body", "{\"b64\":\"QUJD\xff\"" + tail, R"(badJSON("missing \"type\""))", false},
        {"leading zero", R"({"b64":"QUJD","id":01,"seq":0,"type":"transferChunk"})", R"(badJSON("missing \"type\""))",
         false},
        {"lone minus", R"({"b64":"QUJD","id":-,"seq":0,"type":"transferChunk"})", R"(badJSON("missing \"type\""))",
         false},
        {"cut short", R"({"b64":"QUJD","id":1)", R"(badJSON("missing \"type\""))", false},
        {"unterminated body", R"({"b64":"QUJD)", R"(badJSON("missing \"type\""))", false},
        {"an array", R"([{"b64":"QUJD","id":1,"seq":0,"type":"transferChunk"}])", R"(badJSON("missing \"type\""))",
         false},
        {"empty", "", R"(badJSON("missing \"type\""))", false},
    };
    // Each body goes through the tree decoder, the ordinary decode, the short reader alone and the
    // decode that may take over the buffer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both decoders are held to the written expectation and not merely to each other, so a
        // mistake they share still shows up.
        EXPECT_EQ(outcome(MessageCodec::decodeTree, c.body), c.expected);
        // The lambda picks the overload with one argument; the bare name of an overloaded function
        // could not be deduced as outcome's template argument.
        EXPECT_EQ(outcome([](std::string_view b) { return MessageCodec::decode(b); }, c.body), c.expected);
        // Asked separately because the outcome is the same on either path; only this line tells
        // which of the two was possible.
        EXPECT_EQ(TransferChunkReader::read(c.body).has_value(), c.plain);
        // From a received body given up: only a plain chunk takes the body, and its text is viewed in place.
        std::vector<uint8_t> given(c.body.begin(), c.body.end());
        // Noted before the decode. Moving a vector hands over its heap buffer, so finding this
        // same address afterwards proves that the bytes were not copied.
        const uint8_t* storage = given.data();
        std::shared_ptr<const std::vector<uint8_t>> kept;
        EXPECT_EQ(outcome(
                      [&](std::string_view) {
                          // The view passed in by outcome is ignored; the bytes come from given,
                          // which is captured by reference so that the decoder can move out of it.
                          return MessageCodec::decode(given, [&](std::vector<uint8_t>&& body) {
                              // Runs only when the decoder takes the body. It makes the bytes
                              // shared and const, and leaves a second owner in kept for the checks
                              // below.
                              kept = std::make_shared<const std::vector<uint8_t>>(std::move(body));
                              return kept;
                          });
                      },
                      c.body),
                  c.expected);
        // A non-null kept means the callback ran, which must happen for exactly the rows marked
        // plain.
        EXPECT_EQ(kept != nullptr, c.plain);
        // The two possible ends for the buffer: moved out whole, leaving given empty, or left byte
        // for byte as it was so that the general decoder and the caller can still use it.
        if (kept) {
            EXPECT_EQ(kept->data(), storage);
            EXPECT_TRUE(given.empty());
        } else {
            EXPECT_EQ(std::string(given.begin(), given.end()), c.body);
        }
    }
}

// The chunk's text points into the received buffer, so each copy of the message has to share
// ownership of that buffer and the last one has to release it.
TEST(TransferChunkReader, AChunkFromAGivenUpBodyHoldsTheBodyWhileAnyCopyOfItLives) {
    const std::string text = R"({"b64":"QUJD","id":1,"seq":0,"type":"transferChunk"})";
    std::vector<uint8_t> body(text.begin(), text.end());
    // The text starts after the eight characters {"b64":" and so at offset 8. The address stays
    // valid when the vector is moved.
    const char* inBody = reinterpret_cast<const char*>(body.data()) + 8;
    // A weak pointer observes the buffer without keeping it alive, so expired() tells whether a
    // message still owns it.
    std::weak_ptr<const std::vector<uint8_t>> watch;
    std::optional<Message> copy;
    {
        Message message = MessageCodec::decode(body, [&](std::vector<uint8_t>&& given) {
            auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(given));
            watch = shared;
            return shared;
        });
        // Copied before the move, so there are two owners for a while. The original and the moved
        // message both die at the end of this block and leave only the copy.
        copy = message;
        Message moved = std::move(message);
        EXPECT_EQ(std::get<msg::TransferChunk>(moved).b64.data(), inBody);
    }
    // Stops the test here if the buffer is gone, because the lines below read the text through it.
    ASSERT_FALSE(watch.expired());
    const auto& chunk = std::get<msg::TransferChunk>(*copy);
    EXPECT_EQ(chunk.b64.data(), inBody);
    EXPECT_EQ(chunk.b64, "QUJD");
    // Drops the last owner. The reference chunk refers into this message and must not be used
    // after this line.
    copy.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(TransferChunkReader, AnyByteThatIsNotPlainTextAnywhereInALongBodyLeavesItToTheGeneralDecoder) {
    // 61 bytes: every way the text is looked at (sixteen, eight and single bytes) meets a bad byte somewhere.
    const std::string clean = "QUJD ~+/=" + std::string(52, 'A');  // the printable range's ends included
    auto body = [](const std::string& text) { return R"({"b64":")" + text + R"(","id":1,"seq":0,"type":"transferChunk"})"; };
    // The unchanged text has to be accepted first; otherwise each refusal in the loop below could
    // have some other cause.
    ASSERT_TRUE(TransferChunkReader::read(body(clean)));
    for (std::size_t at = 0; at < clean.size(); ++at) {
        // 0x1f and 0x7f lie just outside the printable range, 0x80 and 0xff are negative where
        // char is signed, and the backslash is printable but begins an escape.
        for (char bad : {'\x1f', '\t', '\0', '\x7f', '\x80', '\xff', '\\'}) {
            std::string text = clean;
            // Replaces one byte in a fresh copy, so the length stays 61 and just one position is
            // bad at a time.
            text[at] = bad;
            // The byte is printed as a number because most of these values cannot be shown as
            // characters.
            EXPECT_FALSE(TransferChunkReader::read(body(text))) << at << " " << int(bad);
        }
    }
}

// Without a buffer to own, the result only borrows the caller's bytes.
TEST(TransferChunkReader, TheBodyIsAViewIntoTheFrame) {
    const std::string body = R"({"b64":"QUJD","id":1,"seq":0,"type":"transferChunk"})";
    const auto chunk = TransferChunkReader::read(body);
    ASSERT_TRUE(chunk);
    // The same offset of 8 as above. The body is a named variable here because it has to outlive
    // the view taken from it.
    EXPECT_EQ(chunk->b64.data(), body.data() + 8);
    EXPECT_EQ(chunk->b64, "QUJD");
}

}  // namespace
}  // namespace kestrune
