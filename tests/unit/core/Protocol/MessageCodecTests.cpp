// The control-message codec: exact JSON for encodes, every read rule and every error text for decodes.

#include "core/Protocol/ActionAppsMessageCodec.h"
#include "core/Protocol/MessageCodec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kestrune::msg {
// Failure output: a message as the JSON it encodes to.
void PrintTo(const Message& m, std::ostream* os) {
    // Googletest finds PrintTo by the namespace of its argument, and the variant's alternatives
    // live in kestrune::msg, so this has to stay here. Unknown is handled first because encode()
    // refuses it.
    if (const auto* u = std::get_if<Unknown>(&m)) {
        *os << "unknown(" << u->type << ")";
        return;
    }
    // A message that can't be encoded, one with a NaN for instance, prints the error text;
    // printing a failed comparison must not throw a MessageError of its own.
    try {
        *os << MessageCodec::encode(m);
    } catch (const MessageError& e) {
        *os << "<" << e.text() << ">";
    }
}
}  // namespace kestrune::msg

namespace kestrune {
namespace {

// Turns either outcome into text, so that one string comparison covers both. A body that decodes
// gives "decoded as ping", for example, which tells a failed case what came out and also lets an
// error table hold a row that is meant to succeed.
std::string decodeErrorText(std::string_view body) {
    try {
        const Message m = MessageCodec::decode(body);
        return "decoded as " + std::string(typeName(m));
    } catch (const MessageError& e) {
        return e.text();
    }
}

// The encoding counterpart of decodeErrorText(): a success returns "encoded as " and the JSON, a
// refusal the error's text. expectEncodes() relies on that prefix, so the two must change
// together.
std::string encodeErrorText(const Message& m) {
    try {
        return "encoded as " + MessageCodec::encode(m);
    } catch (const MessageError& e) {
        return e.text();
    }
}

struct DecodeCase {
    const char* json;
    Message expected;
};

void expectDecodes(std::initializer_list<DecodeCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Caught for each row, so a refused message fails its own case and the rows after it still
        // run.
        try {
            EXPECT_EQ(MessageCodec::decode(std::string_view(c.json)), c.expected);
        } catch (const MessageError& e) {
            ADD_FAILURE() << e.text();
        }
    }
}

struct EncodeCase {
    Message message;
    const char* json;
};

void expectEncodes(std::initializer_list<EncodeCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Compares the exact text, key order and spacing included; a refused message shows its
        // error in place of the JSON.
        EXPECT_EQ(encodeErrorText(c.message), std::string("encoded as ") + c.json);
    }
}

struct ErrorCase {
    const char* json;
    const char* text;
};

void expectErrors(std::initializer_list<ErrorCase> cases) {
    for (const auto& c : cases) {
        // Only the error's text is compared, so a change of wording in MessageError breaks these
        // tables.
        EXPECT_EQ(decodeErrorText(c.json), c.text) << c.json;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The vocabulary

TEST(MessageVocabularyTest, CaseNumbersAndWireTypes) {
    // Every case in its fixed position with its wire type. A sample of each is also round-tripped below.
    const std::pair<Message, const char*> table[] = {
        {msg::Hello{}, "hello"},
        {msg::Welcome{}, "welcome"},
        {msg::Ping{}, "ping"},
        {msg::Pong{}, "pong"},
        {msg::InputPointer{}, "input.pointer"},
        {msg::InputPointerTo{}, "input.pointerTo"},
        {msg::InputClick{}, "input.click"},
        {msg::InputDrag{}, "input.drag"},
        {msg::InputScroll{}, "input.scroll"},
        {msg::InputKey{}, "input.key"},
        {msg::InputText{}, "input.text"},
        {msg::InputAction{}, "input.action"},
        {msg::AppsSubscribe{}, "apps.subscribe"},
        {msg::AppsList{}, "apps.list"},
        {msg::AppsIconRequest{}, "apps.iconReq"},
        {msg::AppsIcon{}, "apps.icon"},
        {msg::AppsActivate{}, "apps.activate"},
        {msg::VideoConfig{}, "videoConfig"},
        {msg::VideoAck{}, "videoAck"},
        {msg::Cursor{}, "cursor"},
        {msg::VideoStats{}, "videoStats"},
        {msg::AudioConfig{}, "audioConfig"},
        {msg::ClipboardItem{}, "clipboardItem"},
        {msg::ClipboardResult{}, "clipboardResult"},
        {msg::TransferBegin{}, "transferBegin"},
        {msg::TransferChunk{}, "transferChunk"},
        {msg::TransferProgress{}, "transferProgress"},
        {msg::TransferDone{}, "transferDone"},
        {msg::TransferCancel{}, "transferCancel"},
        {msg::UnlockRequest{}, "unlockRequest"},
        {msg::UnlockResult{}, "unlockResult"},
        {msg::DisconnectPolicy{}, "disconnectPolicy"},
        {msg::KeyboardLayout{}, "keyboardLayout"},
        {msg::SessionState{}, "sessionState"},
        {msg::Error{}, "error"},
        {msg::Unknown{"some.thing"}, "some.thing"},
        {msg::VideoKeyframeReq{}, "videoKeyframeReq"},
        {msg::LockRequest{}, "lockRequest"},
        {msg::SleepRequest{}, "sleepRequest"},
        {msg::WakeRequest{}, "wakeRequest"},
    };
    // The loop below runs over the table, not over the variant, so it wouldn't notice a type added
    // at the end; this count does.
    static_assert(std::variant_size_v<Message> == 40);
    // Unknown has index 35, between Error at 34 and VideoKeyframeReq at 36. A type inserted in the
    // middle shifts the indexes after it, which these two fixed points catch.
    static_assert(messageIndex<msg::Error>() == 34 && messageIndex<msg::WakeRequest>() == 39);
    for (size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(table[i].first.index(), i);
        // An Unknown reports the type it was received with, here some.thing, instead of a fixed
        // name.
        EXPECT_EQ(typeName(table[i].first), table[i].second);
    }
}

TEST(MessageVocabularyTest, EveryKnownMessageSurvivesARoundTrip) {
    // One sample for each of the 39 types that can be encoded; Unknown is left out because
    // encode() refuses it. Optional fields are set, and flags such as InputDrag's down or
    // AppsSubscribe's on differ from their defaults: a field lost on the way would come back as
    // the default and break the comparison.
    const Message samples[] = {
        msg::Hello{"Kestrune", 3, "Ana's phone", {"video.ack", "audio"}, "dev-0123456789abcdef", "n0nce"},
        msg::Welcome{{{1, 1920, 1080, 2.0}, {2, 1280, 1024, 1.0}}, "desk", "14.2", 1, {"video", "audio"}},
        msg::Ping{-4, 1.25},
        msg::Pong{9, 12.5, 100.75},
        msg::InputPointer{-1.5, 2.25},
        msg::InputPointerTo{0.5, 0.25, 2},
        msg::InputClick{"right", 2},
        msg::InputDrag{"left", false},
        msg::InputScroll{1.5, -3, ScrollUnit::px, ScrollPhase::momentumEnd},
        msg::InputKey{36, false, {"cmd", "shift"}},
        msg::InputText{"héllo \"world\"\n\\/"},
        msg::InputAction{"missionControl", "down"},
        msg::AppsSubscribe{false},
        msg::AppsList{{{"org.a", "A", true}, {"org.b", "B", false}}},
        msg::AppsIconRequest{{"org.a", "org.b"}},
        msg::AppsIcon{"org.a", "iVBORw0KGgo="},
        msg::AppsActivate{"org.b"},
        msg::VideoConfig{false, 2, 1280, 720, 60, 12000, false},
        msg::VideoAck{UINT64_MAX, -3},
        msg::Cursor{10.5, 20, "ibeam", false, 77},
        msg::VideoStats{{2000, 58, 12, 20, 15, 30, 3, 1, 8000}},
        msg::AudioConfig{true, "aac-eld", 48000, 2, 64, 10, "+OZAAA==", true},
        msg::ClipboardItem{5, "text", "hi", "aGk=", std::vector<std::string>{"file:///tmp/a"}},
        msg::ClipboardResult{5, false, "tooLarge"},
        msg::TransferBegin{1, "a.txt", 4096, "text/plain", "downloads"},
        msg::TransferChunk{1, 0, "AAEC"},
        msg::TransferProgress{1, 2048},
        msg::TransferDone{1, "/home/u/Downloads/Varno/a.txt"},
        msg::TransferCancel{1, "user"},
        msg::UnlockRequest{3, "s3cr\"et"},
        msg::UnlockResult{3, true, "typed"},
        msg::DisconnectPolicy{"lock", 2500},
        msg::KeyboardLayout{"us", "U.S.", "en"},
        msg::SessionState{true, false, true, "approved", "abc", true},
        msg::Error{"invalidMessage", "unknownKind(9)"},
        msg::VideoKeyframeReq{},
        msg::LockRequest{},
        msg::SleepRequest{},
        msg::WakeRequest{},
    };
    for (const auto& m : samples) {
        SCOPED_TRACE(std::string(typeName(m)));
        const std::string json = MessageCodec::encode(m);
        EXPECT_EQ(MessageCodec::decode(json), m) << json;
        // The input.text sample holds a real line break, so this shows that it is written as an
        // escape and the JSON stays on one line.
        EXPECT_EQ(json.find('\n'), std::string::npos);
        // An unset field is left out, not written as null. The search looks at the whole text, so
        // a sample must not contain the word null itself.
        EXPECT_EQ(json.find("null"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Decoding: the envelope

TEST(MessageDecodeTest, EnvelopeErrors) {
    // One text stands for the failures of the envelope alike: a body that isn't JSON, one that
    // isn't an object, and a type that is absent or no string. A caller can't tell them apart by
    // the error.
    const char* missingType = R"(badJSON("missing \"type\""))";
    // Parsing is strict and takes in the whole body: the ping with " x" or a second document after
    // it is refused although the ping itself is complete.
    expectErrors({
        {R"({"id":1})", missingType},
        {"[1,2]", missingType},
        {R"("hello")", missingType},
        {"5", missingType},
        {"null", missingType},
        {R"({"type":5})", missingType},
        {R"({"type":null})", missingType},
        {R"({"type":["ping"]})", missingType},
        {"", missingType},
        {"not json", missingType},
        {R"({"type":"ping","id":1,"t":1)", missingType},      // unterminated
        {R"({"type":"ping","id":1,"t":1} x)", missingType},   // trailing text
        {R"({"type":"ping","id":1,"t":1}{})", missingType},   // two documents
        {R"({"type":"ping",/*c*/"id":1,"t":1})", missingType},  // comments are not JSON
    });
}

TEST(MessageDecodeTest, UnknownTypesAreNotErrors) {
    // The type must match exactly, case and blanks included, and an unmatched one is kept for the
    // caller to see. Text with a NUL needs its length given: "input.text" has 10 characters and
    // the NUL makes 11. Taken as a C string it would end early and look like input.text.
    expectDecodes({
        {R"({"type":"Hello","app":"x"})", msg::Unknown{"Hello"}},
        {R"({"type":" hello"})", msg::Unknown{" hello"}},
        {R"({"type":""})", msg::Unknown{""}},
        {R"({"type":"future.thing","x":[1,{"y":null}]})", msg::Unknown{"future.thing"}},
        {R"({"type":"input.text\u0000"})", msg::Unknown{std::string("input.text\0", 11)}},
    });
}

TEST(MessageDecodeTest, InvalidUtf8IsBadJson) {
    // Reading is strict where writing is lenient: 0xFF is no UTF-8 byte, 0xC3 starts a two-byte
    // character that never comes, and ED A0 80 stands for U+D800. Each spoils the whole body, so
    // not even a valid type is recognised.
    expectErrors({
        {"{\"type\":\"input.text\",\"chars\":\"\xff\xfe\"}", R"(badJSON("missing \"type\""))"},
        {"{\"type\":\"input.text\",\"chars\":\"\xc3\"}", R"(badJSON("missing \"type\""))"},
        {"{\"type\":\"\xed\xa0\x80\"}", R"(badJSON("missing \"type\""))"},  // encoded surrogate
    });
}

TEST(MessageDecodeTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // 100000 open brackets would take a parser that calls itself for each level just as deep; the
    // body has to be refused before that.
    const std::string brackets(100000, '[');
    EXPECT_EQ(decodeErrorText(brackets), R"(badJSON("missing \"type\""))");
    EXPECT_EQ(decodeErrorText(std::string(100000, '{')), R"(badJSON("missing \"type\""))");

    auto nested = [](int depth) {  // the outer object counts as one level
        return R"({"type":"ping","id":1,"t":1,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
               "}";
    };
    // nested(64) is the object and 63 arrays, the deepest body accepted; one array more is
    // refused, although x is a key that ping doesn't read.
    EXPECT_EQ(MessageCodec::decode(nested(64)), Message(msg::Ping{1, 1}));
    EXPECT_EQ(decodeErrorText(nested(65)), R"(badJSON("missing \"type\""))");
    // Brackets inside strings are text, not nesting.
    const std::string text = std::string(200, '[') + "\\\"{{";
    // The text has 200 brackets, far over the limit of 64, then an escaped quote and two braces. A
    // depth count that took that quote for the end of the string would count the braces too.
    EXPECT_EQ(MessageCodec::decode(R"({"type":"input.text","chars":")" + text + "\"}"),
              Message(msg::InputText{std::string(200, '[') + "\"{{"}));
}

TEST(MessageDecodeTest, BytesOverload) {
    const std::string json = R"({"type":"ping","id":7,"t":12.5})";
    const std::vector<uint8_t> bytes(json.begin(), json.end());
    // The same message read from raw bytes, the form in which a frame's body holds it.
    EXPECT_EQ(MessageCodec::decode(std::span<const uint8_t>(bytes)), Message(msg::Ping{7, 12.5}));
}

// ---------------------------------------------------------------------------------------------------------
// Decoding: value types

TEST(MessageDecodeTest, IntegerRule) {
    // What counts is the value, not the spelling: a number is an integer if it is whole and fits
    // 64 signed bits. So 7.0 gives 7, 7E2 gives 700 and -0.0 gives 0. Both ends of the range are
    // accepted, and -9.223372036854775808e18 too, because a double holds -2^63 exactly.
    expectDecodes({
        {R"({"type":"ping","id":7,"t":12.5})", msg::Ping{7, 12.5}},
        {R"({"type":"ping","id":7.0,"t":12.5})", msg::Ping{7, 12.5}},
        {R"({"type":"ping","id":-7e0,"t":1})", msg::Ping{-7, 1}},
        {R"({"type":"ping","id":7E2,"t":1})", msg::Ping{700, 1}},
        {R"({"type":"ping","id":-0.0,"t":1})", msg::Ping{0, 1}},
        {R"({"type":"ping","id":9223372036854775807,"t":1})", msg::Ping{INT64_MAX, 1}},
        {R"({"type":"ping","id":-9223372036854775808,"t":1})", msg::Ping{INT64_MIN, 1}},
        {R"({"type":"ping","id":-9.223372036854775808e18,"t":1})", msg::Ping{INT64_MIN, 1}},
    });
    // No rounding and no conversion: 7.5, "7" and true are treated like a missing id.
    // 9223372036854775808 is one above INT64_MAX; 9.3e18 and -1e19 lie outside the range as well.
    // 1e400 fails earlier, in the parser, so the error names the envelope and not the field. The
    // last row is a success, which decodeErrorText() reports as "decoded as ping".
    expectErrors({
        {R"({"type":"ping","id":7.5,"t":12.5})", R"(missingField("ping", "id"))"},
        {R"({"type":"ping","id":"7","t":1})", R"(missingField("ping", "id"))"},
        {R"({"type":"ping","id":true,"t":1})", R"(missingField("ping", "id"))"},
        {R"({"type":"ping","id":null,"t":1})", R"(missingField("ping", "id"))"},
        {R"({"type":"ping","id":9223372036854775808,"t":1})", R"(missingField("ping", "id"))"},
        {R"({"type":"ping","id":9.3e18,"t":1})", R"(missingField("ping", "id"))"},
        {R"({"type":"ping","id":-1e19,"t":1})", R"(missingField("ping", "id"))"},
        {R"({"type":"ping","id":1e400,"t":1})", R"(badJSON("missing \"type\""))"},  // no double holds it
        {R"({"type":"ping","id":1e-400,"t":1})", R"(decoded as ping)"},  // underflows to 0
    });
}

TEST(MessageDecodeTest, UnsignedRule) {
    // ts is unsigned and uses the full 64 bits, q is signed and optional. A q of "3" or 3.5 is
    // dropped without an error, and the message still decodes.
    expectDecodes({
        {R"({"type":"videoAck","ts":1700000000000})", msg::VideoAck{1700000000000, std::nullopt}},
        {R"({"type":"videoAck","ts":18446744073709551615})", msg::VideoAck{UINT64_MAX, std::nullopt}},
        {R"({"type":"videoAck","ts":0,"q":-2})", msg::VideoAck{0, -2}},
        {R"({"type":"videoAck","ts":5.0,"q":"3"})", msg::VideoAck{5, std::nullopt}},
        {R"({"type":"videoAck","ts":5,"q":3.5})", msg::VideoAck{5, std::nullopt}},
    });
    // ts is required, so a value out of range refuses the message. 18446744073709551616 is 2^64,
    // one too many; 1.8446744073709552e19 is the same number as a double. A -5 must not wrap round
    // to a huge timestamp.
    expectErrors({
        {R"({"type":"videoAck","ts":-5})", R"(missingField("videoAck", "ts"))"},
        {R"({"type":"videoAck","ts":1.5})", R"(missingField("videoAck", "ts"))"},
        {R"({"type":"videoAck","ts":18446744073709551616})", R"(missingField("videoAck", "ts"))"},
        {R"({"type":"videoAck","ts":1.8446744073709552e19})", R"(missingField("videoAck", "ts"))"},
        {R"({"type":"videoAck","ts":"1"})", R"(missingField("videoAck", "ts"))"},
    });
}

TEST(MessageDecodeTest, NumberBooleanStringAndArrayRules) {
    // An optional field of the wrong type falls back to its default and is not converted: "down":0
    // gives true, not false, and "count":true gives 1 only because that is the default. No double
    // equals 18446744073709551615; it rounds to 2^64, and the expected literal rounds the same
    // way. The escapes d83d and de00 are a surrogate pair and become one character.
    expectDecodes({
        // number: integers, unsigned and fractions alike
        {R"({"type":"input.pointer","dx":3,"dy":18446744073709551615})",
         msg::InputPointer{3, 18446744073709551615.0}},
        // boolean: only true and false; 0 and 1 are the wrong type and give the default
        {R"({"type":"input.drag","button":"left","down":0})", msg::InputDrag{"left", true}},
        {R"({"type":"input.drag","button":"left","down":false})", msg::InputDrag{"left", false}},
        {R"({"type":"input.click","button":"left","count":true})", msg::InputClick{"left", 1}},
        // string array: one element of another type spoils the whole value
        {R"({"type":"input.key","key":36})", msg::InputKey{36, true, {}}},
        {R"({"type":"input.key","key":36,"mods":["cmd",1]})", msg::InputKey{36, true, {}}},
        {R"({"type":"input.key","key":36,"mods":[]})", msg::InputKey{36, true, {}}},
        {R"({"type":"input.key","key":36,"mods":"cmd"})", msg::InputKey{36, true, {}}},
        {R"({"type":"input.key","key":36,"down":false,"mods":["cmd","alt"]})",
         msg::InputKey{36, false, {"cmd", "alt"}}},
        // duplicate keys: the last one counts
        {R"({"type":"input.text","chars":"a","chars":"b"})", msg::InputText{"b"}},
        // escapes and non-ASCII text
        {R"({"type":"input.text","chars":"\u00e9\ud83d\ude00\/\"\n"})", msg::InputText{"é😀/\"\n"}},
    });
    // Wrong types in required fields are errors: "1" isn't read as a number, nor false as 0. The
    // text says missingField even though the key is there.
    expectErrors({
        {R"({"type":"input.text","chars":5})", R"(missingField("input.text", "chars"))"},
        {R"({"type":"input.pointer","dx":"1","dy":1})", R"(missingField("input.pointer", "dx"))"},
        {R"({"type":"input.pointer","dx":1,"dy":false})", R"(missingField("input.pointer", "dy"))"},
    });
}

// ---------------------------------------------------------------------------------------------------------
// Decoding: the field tables

TEST(MessageDecodeTest, SessionMessages) {
    // Arrays of objects follow two rules. An object that lacks a required key, or has a w of 1.5,
    // is left out alone: in the first welcome display 2 goes and display 1 stays. An element that
    // is no object, such as "x", empties the whole list. A missing scale or one of "2" gives 1.0.
    // Optional text of the wrong type, like a deviceId of 42, is unset; in sessionState a control
    // of 1 is unset too, so a receiver can tell a field that wasn't given from false.
    expectDecodes({
        {R"({"type":"hello","app":"K","version":1,"device":"Ana"})",
         msg::Hello{"K", 1, "Ana", {}, std::nullopt, std::nullopt}},
        {R"({"type":"hello","app":"K","version":1,"device":"Ana","caps":"video.ack","deviceId":42})",
         msg::Hello{"K", 1, "Ana", {}, std::nullopt, std::nullopt}},
        {R"({"type":"hello","app":"K","version":1,"device":"Ana","caps":["video.ack"],"deviceId":"d","verifyNonce":"n","extra":1})",
         msg::Hello{"K", 1, "Ana", {"video.ack"}, "d", "n"}},
        {R"({"type":"welcome","name":"m","macos":"14","version":1,"displays":[{"id":1,"w":100,"h":50},{"id":2,"w":10}]})",
         msg::Welcome{{{1, 100, 50, 1.0}}, "m", "14", 1, {}}},
        {R"({"type":"welcome","name":"m","macos":"14","version":1,"displays":[{"id":1,"w":100,"h":50},{"id":2,"w":10},"x"]})",
         msg::Welcome{{}, "m", "14", 1, {}}},
        {R"({"type":"welcome","name":"m","macos":"14","version":1,"displays":[{"id":1,"w":1.5,"h":1},{"id":2,"w":3,"h":4,"scale":"2"},{"id":3,"w":3,"h":4,"scale":2}],"caps":["a"]})",
         msg::Welcome{{{2, 3, 4, 1.0}, {3, 3, 4, 2.0}}, "m", "14", 1, {"a"}}},
        {R"({"type":"welcome","name":"m","macos":"14","version":1,"displays":{"id":1}})",
         msg::Welcome{{}, "m", "14", 1, {}}},
        {R"({"type":"pong","id":3,"t":2.5})", msg::Pong{3, 2.5, std::nullopt}},
        {R"({"type":"pong","id":3,"t":2.5,"mt":"9"})", msg::Pong{3, 2.5, std::nullopt}},
        {R"({"type":"keyboardLayout","id":"us","name":"U.S.","lang":7})",
         msg::KeyboardLayout{"us", "U.S.", std::nullopt}},
        {R"({"type":"sessionState"})", msg::SessionState{}},
        {R"({"type":"sessionState","approval":"pending","verifyNonce":"abc","control":1,"videoOn":false})",
         msg::SessionState{std::nullopt, false, std::nullopt, "pending", "abc", std::nullopt}},
        {R"({"type":"error","code":"videoFailed"})", msg::Error{"videoFailed", std::nullopt}},
    });
    // Fields are checked in a fixed order and the first one that fails is named: a bare hello
    // reports app, and with app present but version gone it reports version. Changing the order of
    // the checks changes these texts.
    expectErrors({
        {R"({"type":"hello","version":1,"device":"Ana"})", R"(missingField("hello", "app"))"},
        {R"({"type":"hello","app":"K","device":"Ana"})", R"(missingField("hello", "version"))"},
        {R"({"type":"hello","app":"K","version":1})", R"(missingField("hello", "device"))"},
        {R"({"type":"hello"})", R"(missingField("hello", "app"))"},  // the first key in table order
        {R"({"type":"welcome","macos":"14","version":1})", R"(missingField("welcome", "name"))"},
        {R"({"type":"welcome","name":"m","version":1})", R"(missingField("welcome", "macos"))"},
        {R"({"type":"welcome","name":"m","macos":"14"})", R"(missingField("welcome", "version"))"},
        {R"({"type":"ping","t":1})", R"(missingField("ping", "id"))"},
        {R"({"type":"ping","id":1})", R"(missingField("ping", "t"))"},
        {R"({"type":"pong","id":1})", R"(missingField("pong", "t"))"},
        {R"({"type":"keyboardLayout","name":"n"})", R"(missingField("keyboardLayout", "id"))"},
        {R"({"type":"keyboardLayout","id":"n"})", R"(missingField("keyboardLayout", "name"))"},
        {R"({"type":"error","detail":"x"})", R"(missingField("error", "code"))"},
    });
}

TEST(MessageDecodeTest, InputMessages) {
    // Words are matched with their case: a unit of "PX" or 1 falls back to line, and a phase of
    // "stop" or "Begin" is unset. Neither refuses the scroll, whose dx and dy are still read. An
    // absent display gives 0, an absent count 1 and an absent down true. An empty chars is a valid
    // text, since the key is present.
    expectDecodes({
        {R"({"type":"input.pointerTo","x":0.5,"y":1})", msg::InputPointerTo{0.5, 1, 0}},
        {R"({"type":"input.pointerTo","x":0.5,"y":1,"display":2})", msg::InputPointerTo{0.5, 1, 2}},
        {R"({"type":"input.click","button":"left"})", msg::InputClick{"left", 1}},
        {R"({"type":"input.drag","button":"middle"})", msg::InputDrag{"middle", true}},
        {R"({"type":"input.scroll","dx":0,"dy":-3})", msg::InputScroll{0, -3, ScrollUnit::line, std::nullopt}},
        {R"({"type":"input.scroll","dx":0,"dy":-3,"unit":"PX"})",
         msg::InputScroll{0, -3, ScrollUnit::line, std::nullopt}},
        {R"({"type":"input.scroll","dx":0,"dy":-3,"unit":"px","phase":"momentumEnd"})",
         msg::InputScroll{0, -3, ScrollUnit::px, ScrollPhase::momentumEnd}},
        {R"({"type":"input.scroll","dx":0,"dy":-3,"unit":"px","phase":"stop"})",
         msg::InputScroll{0, -3, ScrollUnit::px, std::nullopt}},
        {R"({"type":"input.scroll","dx":0,"dy":1,"unit":1,"phase":["begin"]})",
         msg::InputScroll{0, 1, ScrollUnit::line, std::nullopt}},
        {R"({"type":"input.scroll","dx":0,"dy":1,"phase":"begin"})",
         msg::InputScroll{0, 1, ScrollUnit::line, ScrollPhase::begin}},
        {R"({"type":"input.scroll","dx":0,"dy":1,"phase":"change"})",
         msg::InputScroll{0, 1, ScrollUnit::line, ScrollPhase::change}},
        {R"({"type":"input.scroll","dx":0,"dy":1,"phase":"end"})",
         msg::InputScroll{0, 1, ScrollUnit::line, ScrollPhase::end}},
        {R"({"type":"input.scroll","dx":0,"dy":1,"phase":"momentum"})",
         msg::InputScroll{0, 1, ScrollUnit::line, ScrollPhase::momentum}},
        {R"({"type":"input.scroll","dx":0,"dy":1,"phase":"Begin"})",
         msg::InputScroll{0, 1, ScrollUnit::line, std::nullopt}},
        {R"({"type":"input.text","chars":""})", msg::InputText{""}},
    });
    // These fields have no default, so the message is refused. A key of 36.5 isn't rounded to 36.
    expectErrors({
        {R"({"type":"input.pointer","dy":1})", R"(missingField("input.pointer", "dx"))"},
        {R"({"type":"input.pointerTo","y":1})", R"(missingField("input.pointerTo", "x"))"},
        {R"({"type":"input.pointerTo","x":1})", R"(missingField("input.pointerTo", "y"))"},
        {R"({"type":"input.click","count":2})", R"(missingField("input.click", "button"))"},
        {R"({"type":"input.drag","down":true})", R"(missingField("input.drag", "button"))"},
        {R"({"type":"input.scroll","dy":1})", R"(missingField("input.scroll", "dx"))"},
        {R"({"type":"input.scroll","dx":1})", R"(missingField("input.scroll", "dy"))"},
        {R"({"type":"input.key","down":true})", R"(missingField("input.key", "key"))"},
        {R"({"type":"input.key","key":36.5})", R"(missingField("input.key", "key"))"},
        {R"({"type":"input.text"})", R"(missingField("input.text", "chars"))"},
    });
}

TEST(MessageDecodeTest, ActionAndAppsMessages) {
    // An app entry without a name or with an empty id is dropped, so the first list keeps only x.
    // An active of "yes" isn't a boolean and gives false. A bare 1 among the entries empties the
    // list, as a non-object does for displays, and a null among the ids empties them too.
    // apps.subscribe without on means true.
    expectDecodes({
        {R"({"type":"input.action","name":"lock"})", msg::InputAction{"lock", std::nullopt}},
        {R"({"type":"input.action","name":"appSwitcher","phase":"down"})", msg::InputAction{"appSwitcher", "down"}},
        {R"({"type":"apps.subscribe"})", msg::AppsSubscribe{true}},
        {R"({"type":"apps.subscribe","on":false})", msg::AppsSubscribe{false}},
        {R"({"type":"apps.list","apps":[{"id":"","name":"A"},{"id":"x","name":"B"},{"id":"y"}]})",
         msg::AppsList{{{"x", "B", false}}}},
        {R"({"type":"apps.list","apps":[{"id":"a","name":"A","active":true},{"id":"b","name":"B","active":"yes"},{"id":7,"name":"C"}]})",
         msg::AppsList{{{"a", "A", true}, {"b", "B", false}}}},
        {R"({"type":"apps.list","apps":[{"id":"a","name":"A"},1]})", msg::AppsList{}},
        {R"({"type":"apps.list"})", msg::AppsList{}},
        {R"({"type":"apps.iconReq","ids":["a","b"]})", msg::AppsIconRequest{{"a", "b"}}},
        {R"({"type":"apps.iconReq","ids":["a",null]})", msg::AppsIconRequest{}},
        {R"({"type":"apps.icon","id":"a"})", msg::AppsIcon{"a", std::nullopt}},
        {R"({"type":"apps.activate","id":"a"})", msg::AppsActivate{"a"}},
    });
    // An id of 1 is refused, not turned into the text "1".
    expectErrors({
        {R"({"type":"input.action","phase":"down"})", R"(missingField("input.action", "name"))"},
        {R"({"type":"apps.icon","png":"x"})", R"(missingField("apps.icon", "id"))"},
        {R"({"type":"apps.activate","id":1})", R"(missingField("apps.activate", "id"))"},
    });
}

TEST(MessageDecodeTest, ClipboardMessages) {
    // For urls, absent and empty differ: the text "x" leaves it unset, while [] is kept as an
    // empty list. A clipboardResult without ok counts as success, the opposite of unlockResult.
    expectDecodes({
        {R"({"type":"clipboardItem","id":1,"format":"text","urls":"x"})",
         msg::ClipboardItem{1, "text", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"type":"clipboardItem","id":1,"format":"urls","urls":[]})",
         msg::ClipboardItem{1, "urls", std::nullopt, std::nullopt, std::vector<std::string>{}}},
        {R"({"type":"clipboardResult","id":4})", msg::ClipboardResult{4, true, std::nullopt}},
        {R"({"type":"clipboardResult","id":4,"ok":false,"reason":"busy"})", msg::ClipboardResult{4, false, "busy"}},
    });
    // An item needs only id and format; one that carries no content, as in the first row above,
    // still decodes.
    expectErrors({
        {R"({"type":"clipboardItem","format":"text"})", R"(missingField("clipboardItem", "id"))"},
        {R"({"type":"clipboardItem","id":1})", R"(missingField("clipboardItem", "format"))"},
        {R"({"type":"clipboardResult","ok":true})", R"(missingField("clipboardResult", "id"))"},
    });
}

TEST(MessageDecodeTest, MediaMessages) {
    // Only w and h are needed for a videoConfig; the rest defaults to on, display 1, 30 fps, 8000
    // kbps and low latency, also when a value has the wrong type, like fps "60". In videoStats
    // nothing is required: frames "5" becomes 0, encP50 3.0 becomes 3 and encP95 3.5 is unset,
    // because frames defaults to 0 and the two others to nothing. A sampleRate of "16000" gives
    // the default 48000.
    expectDecodes({
        {R"({"type":"videoConfig","w":1280,"h":720})", msg::VideoConfig{true, 1, 1280, 720, 30, 8000, true}},
        {R"({"type":"videoConfig","on":false,"displayId":2,"w":1,"h":2,"fps":60,"bitrateKbps":100,"lowLatency":false})",
         msg::VideoConfig{false, 2, 1, 2, 60, 100, false}},
        {R"({"type":"videoConfig","w":1280,"h":720,"fps":"60","displayId":1.5})",
         msg::VideoConfig{true, 1, 1280, 720, 30, 8000, true}},
        {R"({"type":"cursor","x":1,"y":2,"seq":1})", msg::Cursor{1, 2, "arrow", true, 1}},
        {R"({"type":"videoStats"})", msg::VideoStats{}},
        {R"({"type":"videoStats","winMs":2000,"frames":"5","encP50":3.0,"encP95":3.5,"kbps":800})",
         msg::VideoStats{{2000, 0, 3, std::nullopt, std::nullopt, std::nullopt, 0, 0, 800}}},
        {R"({"type":"audioConfig","on":false})",
         msg::AudioConfig{false, std::nullopt, 48000, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"type":"audioConfig","muteLocal":true,"sampleRate":"16000"})",
         msg::AudioConfig{true, std::nullopt, 48000, 2, std::nullopt, std::nullopt, std::nullopt, true}},
        {R"({"type":"videoKeyframeReq","x":1})", msg::VideoKeyframeReq{}},
    });
    // A cursor without seq is refused, although its shape and visible may be missing: they default
    // to arrow and true.
    expectErrors({
        {R"({"type":"videoConfig","w":1280})", R"(missingField("videoConfig", "h"))"},
        {R"({"type":"videoConfig","h":720})", R"(missingField("videoConfig", "w"))"},
        {R"({"type":"cursor","x":1,"y":2})", R"(missingField("cursor", "seq"))"},
        {R"({"type":"cursor","y":2,"seq":1})", R"(missingField("cursor", "x"))"},
        {R"({"type":"cursor","x":2,"seq":1})", R"(missingField("cursor", "y"))"},
    });
}

TEST(MessageDecodeTest, TransferAndPowerMessages) {
    // Present but empty isn't missing: a size of 0 and an empty password are valid. graceMs keeps
    // the same difference, with 0 stored as 0 and an absent or text value left unset; the power
    // handler's tests expect 5000 for an absent one. An unlockResult without ok reads as false, so
    // success has to be stated.
    expectDecodes({
        {R"({"type":"transferBegin","id":1,"name":"a","size":0})",
         msg::TransferBegin{1, "a", 0, std::nullopt, std::nullopt}},
        {R"({"type":"transferDone","id":1})", msg::TransferDone{1, std::nullopt}},
        {R"({"type":"transferCancel","id":1,"reason":5})", msg::TransferCancel{1, std::nullopt}},
        {R"({"type":"unlockRequest","id":2,"password":""})", msg::UnlockRequest{2, ""}},
        {R"({"type":"unlockResult","id":2})", msg::UnlockResult{2, false, std::nullopt}},
        {R"({"type":"disconnectPolicy"})", msg::DisconnectPolicy{"nothing", std::nullopt}},
        {R"({"type":"disconnectPolicy","graceMs":"5000"})", msg::DisconnectPolicy{"nothing", std::nullopt}},
        {R"({"type":"disconnectPolicy","onDisconnect":"sleep","graceMs":0})", msg::DisconnectPolicy{"sleep", 0}},
        {R"({"type":"lockRequest"})", msg::LockRequest{}},
        {R"({"type":"sleepRequest","x":1})", msg::SleepRequest{}},
        {R"({"type":"wakeRequest","type2":"x"})", msg::WakeRequest{}},
    });
    // A missing seq is refused and not taken for 0, which is a valid value. A missing password is
    // refused as well, while the empty one above is accepted.
    expectErrors({
        {R"({"type":"transferBegin","name":"a","size":1})", R"(missingField("transferBegin", "id"))"},
        {R"({"type":"transferBegin","id":1,"size":1})", R"(missingField("transferBegin", "name"))"},
        {R"({"type":"transferBegin","id":1,"name":"a"})", R"(missingField("transferBegin", "size"))"},
        {R"({"type":"transferChunk","id":1,"b64":""})", R"(missingField("transferChunk", "seq"))"},
        {R"({"type":"transferChunk","id":1,"seq":0})", R"(missingField("transferChunk", "b64"))"},
        {R"({"type":"transferChunk","seq":0,"b64":""})", R"(missingField("transferChunk", "id"))"},
        {R"({"type":"transferProgress","id":1})", R"(missingField("transferProgress", "bytes"))"},
        {R"({"type":"transferProgress","bytes":1})", R"(missingField("transferProgress", "id"))"},
        {R"({"type":"transferDone"})", R"(missingField("transferDone", "id"))"},
        {R"({"type":"transferCancel"})", R"(missingField("transferCancel", "id"))"},
        {R"({"type":"unlockRequest","id":1})", R"(missingField("unlockRequest", "password"))"},
        {R"({"type":"unlockRequest","password":"x"})", R"(missingField("unlockRequest", "id"))"},
        {R"({"type":"unlockResult","ok":true})", R"(missingField("unlockResult", "id"))"},
    });
}

// ---------------------------------------------------------------------------------------------------------
// Encoding

TEST(MessageEncodeTest, SessionMessages) {
    // Keys come out in alphabetical order, whatever the order of the struct's fields, because
    // nlohmann's default object type is sorted: that makes the text fixed and comparable. Unset
    // optional fields are left out, while empty lists are written as []. A double with a whole
    // value keeps its fraction, so a scale of 2.0 is written 2.0.
    expectEncodes({
        {msg::Pong{3, 2.5, 9.5}, R"({"id":3,"mt":9.5,"t":2.5,"type":"pong"})"},
        {msg::Pong{3, 2.5, std::nullopt}, R"({"id":3,"t":2.5,"type":"pong"})"},
        {msg::Ping{-1, 0.125}, R"({"id":-1,"t":0.125,"type":"ping"})"},
        {msg::SessionState{std::nullopt, std::nullopt, std::nullopt, "pending", "abc", std::nullopt},
         R"({"approval":"pending","type":"sessionState","verifyNonce":"abc"})"},
        {msg::SessionState{}, R"({"type":"sessionState"})"},
        {msg::SessionState{false, true, false, "approved", std::nullopt, true},
         R"({"approval":"approved","audioOn":false,"control":true,"inputPaused":false,"type":"sessionState","videoOn":true})"},
        {msg::Welcome{{}, "desk", "14.2", 1, {}}, R"({"displays":[],"macos":"14.2","name":"desk","type":"welcome","version":1})"},
        {msg::Welcome{{{1, 1920, 1080, 2.0}}, "d", "m", 1, {"video", "audio"}},
         R"({"caps":["video","audio"],"displays":[{"h":1080,"id":1,"scale":2.0,"w":1920}],"macos":"m","name":"d","type":"welcome","version":1})"},
        {msg::Hello{"K", 1, "Ana", {}, std::nullopt, std::nullopt},
         R"({"app":"K","caps":[],"device":"Ana","type":"hello","version":1})"},
        {msg::Hello{"K", 1, "Ana", {"video.ack"}, "id-1", "n"},
         R"({"app":"K","caps":["video.ack"],"device":"Ana","deviceId":"id-1","type":"hello","verifyNonce":"n","version":1})"},
        {msg::KeyboardLayout{"com.x.us", "U.S.", std::nullopt}, R"({"id":"com.x.us","name":"U.S.","type":"keyboardLayout"})"},
        {msg::KeyboardLayout{"us", "U.S.", "en"}, R"({"id":"us","lang":"en","name":"U.S.","type":"keyboardLayout"})"},
        {msg::Error{"invalidMessage", "empty"}, R"({"code":"invalidMessage","detail":"empty","type":"error"})"},
        {msg::Error{"appNotRunning", std::nullopt}, R"({"code":"appNotRunning","type":"error"})"},
    });
}

TEST(MessageEncodeTest, InputActionAppsAndClipboardMessages) {
    // The default unit line is left out and px is written; decoding fills line in again. Other
    // defaults are written, such as display 0 and count 1. In text, the control character 0x01
    // becomes a u0001 escape, while the slash and the é stay as they are. An empty urls list is
    // written, an unset one isn't.
    expectEncodes({
        {msg::InputPointer{1.5, -2}, R"({"dx":1.5,"dy":-2.0,"type":"input.pointer"})"},
        {msg::InputPointerTo{0.5, 0.25, 0}, R"({"display":0,"type":"input.pointerTo","x":0.5,"y":0.25})"},
        {msg::InputClick{"left", 1}, R"({"button":"left","count":1,"type":"input.click"})"},
        {msg::InputDrag{"left", true}, R"({"button":"left","down":true,"type":"input.drag"})"},
        {msg::InputScroll{0.5, -3, ScrollUnit::line, std::nullopt}, R"({"dx":0.5,"dy":-3.0,"type":"input.scroll"})"},
        {msg::InputScroll{0.5, 1, ScrollUnit::px, ScrollPhase::momentum},
         R"({"dx":0.5,"dy":1.0,"phase":"momentum","type":"input.scroll","unit":"px"})"},
        {msg::InputKey{36, true, {}}, R"({"down":true,"key":36,"mods":[],"type":"input.key"})"},
        {msg::InputText{"a\"b\\c\n\x01/é"}, "{\"chars\":\"a\\\"b\\\\c\\n\\u0001/\xc3\xa9\",\"type\":\"input.text\"}"},
        {msg::InputAction{"lock", std::nullopt}, R"({"name":"lock","type":"input.action"})"},
        {msg::InputAction{"appSwitcher", "up"}, R"({"name":"appSwitcher","phase":"up","type":"input.action"})"},
        {msg::AppsSubscribe{true}, R"({"on":true,"type":"apps.subscribe"})"},
        {msg::AppsList{}, R"({"apps":[],"type":"apps.list"})"},
        {msg::AppsList{{{"org.a", "A", true}}}, R"({"apps":[{"active":true,"id":"org.a","name":"A"}],"type":"apps.list"})"},
        {msg::AppsIconRequest{{"a"}}, R"({"ids":["a"],"type":"apps.iconReq"})"},
        {msg::AppsIcon{"a", std::nullopt}, R"({"id":"a","type":"apps.icon"})"},
        {msg::AppsIcon{"a", "iVBO"}, R"({"id":"a","png":"iVBO","type":"apps.icon"})"},
        {msg::AppsActivate{"a"}, R"({"id":"a","type":"apps.activate"})"},
        {msg::ClipboardItem{1, "text", "hi", std::nullopt, std::nullopt}, R"({"format":"text","id":1,"text":"hi","type":"clipboardItem"})"},
        {msg::ClipboardItem{2, "urls", std::nullopt, std::nullopt, std::vector<std::string>{}},
         R"({"format":"urls","id":2,"type":"clipboardItem","urls":[]})"},
        {msg::ClipboardResult{4, true, std::nullopt}, R"({"id":4,"ok":true,"type":"clipboardResult"})"},
    });
}

TEST(MessageEncodeTest, MediaTransferAndPowerMessages) {
    // The largest ts is written digit for digit; passed through a double it would come out as
    // another number. Counters at 0 are written (frames, dropped, skipBusy) and unset figures are
    // left out, so a reader can tell zero from not given.
    expectEncodes({
        {msg::VideoConfig{true, 1, 1280, 720, 30, 8000, true},
         R"({"bitrateKbps":8000,"displayId":1,"fps":30,"h":720,"lowLatency":true,"on":true,"type":"videoConfig","w":1280})"},
        {msg::VideoAck{18446744073709551615ULL, std::nullopt}, R"({"ts":18446744073709551615,"type":"videoAck"})"},
        {msg::VideoAck{1, 7}, R"({"q":7,"ts":1,"type":"videoAck"})"},
        {msg::Cursor{10.5, 20, "arrow", true, 3}, R"({"seq":3,"shape":"arrow","type":"cursor","visible":true,"x":10.5,"y":20.0})"},
        {msg::VideoStats{{2000, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4, 2, std::nullopt}},
         R"({"dropped":4,"frames":0,"skipBusy":2,"type":"videoStats","winMs":2000})"},
        {msg::VideoStats{{2000, 60, 11, 19, 13, 25, 0, 0, 8000}},
         R"({"dropped":0,"encP50":11,"encP95":19,"frames":60,"kbps":8000,"sentP50":13,"sentP95":25,"skipBusy":0,"type":"videoStats","winMs":2000})"},
        {msg::AudioConfig{true, "aac-eld", 48000, 2, 64, 10, "+OZAAA==", std::nullopt},
         R"({"ascB64":"+OZAAA==","bitrateKbps":64,"channels":2,"codec":"aac-eld","frameMs":10,"on":true,"sampleRate":48000,"type":"audioConfig"})"},
        {msg::AudioConfig{false, std::nullopt, 48000, 2, std::nullopt, std::nullopt, std::nullopt, false},
         R"({"channels":2,"muteLocal":false,"on":false,"sampleRate":48000,"type":"audioConfig"})"},
        {msg::TransferBegin{1, "a.txt", 3, std::nullopt, std::nullopt}, R"({"id":1,"name":"a.txt","size":3,"type":"transferBegin"})"},
        {msg::TransferChunk{1, 0, "AAEC"}, R"({"b64":"AAEC","id":1,"seq":0,"type":"transferChunk"})"},
        {msg::TransferProgress{1, 3}, R"({"bytes":3,"id":1,"type":"transferProgress"})"},
        {msg::TransferDone{1, "/x/a.txt"}, R"({"id":1,"savedPath":"/x/a.txt","type":"transferDone"})"},
        {msg::TransferCancel{1, std::nullopt}, R"({"id":1,"type":"transferCancel"})"},
        {msg::UnlockResult{2, false, "locked"}, R"({"id":2,"ok":false,"reason":"locked","type":"unlockResult"})"},
        {msg::DisconnectPolicy{"nothing", std::nullopt}, R"({"onDisconnect":"nothing","type":"disconnectPolicy"})"},
        {msg::DisconnectPolicy{"lock", 5000}, R"({"graceMs":5000,"onDisconnect":"lock","type":"disconnectPolicy"})"},
        {msg::VideoKeyframeReq{}, R"({"type":"videoKeyframeReq"})"},
        {msg::LockRequest{}, R"({"type":"lockRequest"})"},
        {msg::SleepRequest{}, R"({"type":"sleepRequest"})"},
        {msg::WakeRequest{}, R"({"type":"wakeRequest"})"},
    });
}

TEST(MessageEncodeTest, Failures) {
    // An Unknown has a type but no encoding, so a message that was not understood can't be passed
    // on by encoding it again.
    EXPECT_EQ(encodeErrorText(msg::Unknown{"x"}), R"(badJSON("cannot encode unknown message type"))");
    // Not-a-number and infinities have no JSON form; the message is refused rather than sent with null.
    EXPECT_EQ(encodeErrorText(msg::Ping{1, std::nan("")}), R"(badJSON("number is not finite"))");
    EXPECT_EQ(encodeErrorText(msg::Cursor{std::numeric_limits<double>::infinity(), 0, "arrow", true, 1}),
              R"(badJSON("number is not finite"))");
    // The bad number sits inside an entry of displays: the check has to reach nested values, not
    // only the top-level fields.
    EXPECT_EQ(encodeErrorText(msg::Welcome{{{1, 1, 1, -std::numeric_limits<double>::infinity()}}, "", "", 1, {}}),
              R"(badJSON("number is not finite"))");
}

TEST(MessageEncodeTest, InvalidUtf8IsReplacedAndTheMessageStillGoesOut) {
    // 0xFF can't occur in UTF-8 and 0xC3 lacks its second byte; each becomes one U+FFFD, written
    // EF BF BD. The bracket after 0xC3 is no continuation byte and must survive.
    const std::string bad = "ok\xff\xc3(";
    EXPECT_EQ(MessageCodec::encode(msg::KeyboardLayout{"us", bad, std::nullopt}),
              "{\"id\":\"us\",\"name\":\"ok\xef\xbf\xbd\xef\xbf\xbd(\",\"type\":\"keyboardLayout\"}");
    // Also in keys and array elements built elsewhere.
    const auto decoded = MessageCodec::decode(MessageCodec::encode(msg::AppsIconRequest{{bad}}));
    // decode() refuses invalid UTF-8, so the round trip itself shows that the encoded text was
    // valid; the id comes back with the replacements, not with its first bytes.
    EXPECT_EQ(std::get<msg::AppsIconRequest>(decoded).ids, std::vector<std::string>{"ok\xef\xbf\xbd\xef\xbf\xbd("});
}

// ---------------------------------------------------------------------------------------------------------
// The shortcut codec and objects built outside the codec

TEST(ActionAppsMessageCodecTest, TypesAndDirectUse) {
    // The list must hold exactly these six, in any order. input.action belongs to this codec,
    // while input.key does not.
    EXPECT_THAT(ActionAppsMessageCodec::types,
                ::testing::UnorderedElementsAre("input.action", "apps.subscribe", "apps.list", "apps.iconReq",
                                                "apps.icon", "apps.activate"));
    EXPECT_TRUE(ActionAppsMessageCodec::handles("apps.icon"));
    EXPECT_FALSE(ActionAppsMessageCodec::handles("input.key"));

    // encode() here returns a JSON object with the type already in it; turning that into text is
    // left to MessageCodec::serialize().
    const nlohmann::json icon = ActionAppsMessageCodec::encode(msg::AppsIcon{"org.a", "iVBO"});
    EXPECT_EQ(icon, (nlohmann::json{{"type", "apps.icon"}, {"id", "org.a"}, {"png", "iVBO"}}));
    EXPECT_EQ(MessageCodec::serialize(icon), R"({"id":"org.a","png":"iVBO","type":"apps.icon"})");

    // The type is passed apart from the object, so the object needs no type key of its own.
    EXPECT_EQ(ActionAppsMessageCodec::decode("apps.activate", nlohmann::json{{"id", "b"}}),
              Message(msg::AppsActivate{"b"}));

    try {
        // Must throw: ADD_FAILURE() is reached only if it doesn't. The error names the type that
        // was handed in, ping.
        ActionAppsMessageCodec::encode(msg::Ping{1, 1});
        ADD_FAILURE();
    } catch (const MessageError& e) {
        EXPECT_EQ(e.text(), R"(badJSON("not a shortcut/apps message: ping"))");
    }
    try {
        // The error takes its type from the first argument, since the object here is empty, and
        // compares equal to one made by hand.
        ActionAppsMessageCodec::decode("apps.icon", nlohmann::json::object());
        ADD_FAILURE();
    } catch (const MessageError& e) {
        EXPECT_EQ(e, MessageError::missingField("apps.icon", "id"));
    }
}

TEST(ActionAppsMessageCodecTest, AppEntryParse) {
    using nlohmann::json;
    // Same rule as for optional fields of a message: an active that is no boolean gives false, and
    // the entry is kept.
    EXPECT_EQ(ActionAppsMessageCodec::parseAppEntry(json{{"id", "a"}, {"name", "A"}, {"active", "yes"}}),
              (AppEntry{"a", "A", false}));
    // An empty name is accepted, but an empty id isn't, as the next check shows.
    EXPECT_EQ(ActionAppsMessageCodec::parseAppEntry(json{{"id", "a"}, {"name", ""}, {"active", true}}),
              (AppEntry{"a", "", true}));
    EXPECT_EQ(ActionAppsMessageCodec::parseAppEntry(json{{"id", ""}, {"name", "A"}}), std::nullopt);
    EXPECT_EQ(ActionAppsMessageCodec::parseAppEntry(json{{"id", "a"}}), std::nullopt);
    // An array is no entry and gives nullopt, without an exception.
    EXPECT_EQ(ActionAppsMessageCodec::parseAppEntry(json::array()), std::nullopt);
}

TEST(MessageCodecTest, SerializeMatchesEncodeForObjectsBuiltElsewhere) {
    // The file sender builds its chunks as objects; they must look exactly like encoded messages.
    const nlohmann::json chunk = {{"type", "transferChunk"}, {"id", 3}, {"seq", 9}, {"b64", "QUJD"}};
    // The key order of the initialiser doesn't matter, since the object sorts its keys; both ways
    // give the same text.
    EXPECT_EQ(MessageCodec::serialize(chunk), MessageCodec::encode(msg::TransferChunk{3, 9, "QUJD"}));
    // The NaN is the second element of an array; serialize() must look inside, because nlohmann
    // would write it as null without complaint.
    EXPECT_THROW(MessageCodec::serialize(nlohmann::json{{"x", {1.0, std::nan("")}}}), MessageError);
}

TEST(MessageErrorTest, Texts) {
    EXPECT_EQ(MessageError::missingField("input.key", "key").text(), R"(missingField("input.key", "key"))");
    EXPECT_EQ(MessageError::badJSON("missing \"type\"").text(), R"(badJSON("missing \"type\""))");
    // The detail is quoted as in source text: backslash, quote and line break are escaped, so a
    // line break inside it doesn't split the error's text.
    EXPECT_EQ(MessageError::badJSON("a\\b\nc").text(), R"(badJSON("a\\b\nc"))");
    EXPECT_STREQ(MessageError::badJSON("x").what(), R"(badJSON("x"))");
    EXPECT_EQ(MessageError::missingField("a", "b").kind(), MessageError::Kind::missingField);
    // For missingField, second() is the key; the type comes first.
    EXPECT_EQ(MessageError::missingField("a", "b").second(), "b");
}

}  // namespace
}  // namespace kestrune
