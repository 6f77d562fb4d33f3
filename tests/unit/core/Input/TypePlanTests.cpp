/*
 * Checks how text is turned into typing steps: a character found on the US layout becomes a key
 * stroke, and the rest is sent as Unicode text in pieces of at most 20 UTF-16 units. Both work on
 * whole characters as a reader sees them, so a line-break pair or a letter with its accents is
 * never split.
 */
#include "core/Input/TypePlan.h"
#include "core/Input/VirtualKeycode.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using VirtualKeycode::KeyStroke;

TEST(VirtualKeycode, LooksUpUsKeysByCharacter) {
    struct Case {
        const char* character;
        std::optional<KeyStroke> key;
    };
    // The flag tells the two characters of one key apart: 18 without it is "1", with it "!".
    // Either line-break character alone gives key 36, but the pair gives none.
    const std::vector<Case> cases = {
        {"a", KeyStroke{0, false}},    {"A", KeyStroke{0, true}},     {"1", KeyStroke{18, false}},
        {"!", KeyStroke{18, true}},    {"`", KeyStroke{50, false}},   {"~", KeyStroke{50, true}},
        {"\\", KeyStroke{42, false}},  {"|", KeyStroke{42, true}},    {"'", KeyStroke{39, false}},
        {"\"", KeyStroke{39, true}},   {"?", KeyStroke{44, true}},    {"Z", KeyStroke{6, true}},
        {" ", KeyStroke{49, false}},   {"\n", KeyStroke{36, false}},  {"\r", KeyStroke{36, false}},
        {"\t", KeyStroke{48, false}},  {"\r\n", std::nullopt},        {"\u00e9", std::nullopt},
        {"\u00c9", std::nullopt},      {"e\u0301", std::nullopt},      {"\u20ac", std::nullopt},
        {"\u212a", KeyStroke{40, true}},  // the Kelvin sign lower-cases to k and is upper-case
        {"", std::nullopt},            {"\x7f", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VirtualKeycode::lookup(c.character), c.key) << c.character;
}

TEST(TypePlan, KeysAndUnicodeChunks) {
    using typing::Key;
    using typing::Unicode;
    std::string emoji21;
    // Each emoji takes two UTF-16 units, so ten fill a piece and 21 make pieces of ten, ten and
    // one.
    for (int i = 0; i < 21; ++i) emoji21 += "\U0001F600";
    std::string emoji10;
    for (int i = 0; i < 10; ++i) emoji10 += "\U0001F600";
    struct Case {
        std::string text;
        std::vector<TypeStep> steps;
    };
    // Neighbouring characters without a key are gathered into one Unicode step; a character with a
    // key ends the run, so the order of the text is kept.
    const std::vector<Case> cases = {
        {"Hi!", {Key{4, true}, Key{34, false}, Key{18, true}}},
        {"\u6f22\u5b57\u4eee", {Unicode{"\u6f22\u5b57\u4eee"}}},
        {"ab\u20accd", {Key{0, false}, Key{11, false}, Unicode{"\u20ac"}, Key{8, false}, Key{2, false}}},
        {emoji21, {Unicode{emoji10}, Unicode{emoji10}, Unicode{"\U0001F600"}}},
        {"", {}},
        {"\u00c9", {Unicode{"\u00c9"}}},
        {"a\nb\tc", {Key{0, false}, Key{36, false}, Key{11, false}, Key{48, false}, Key{8, false}}},
        {"x\r\ny", {Key{7, false}, Unicode{"\r\n"}, Key{16, false}}},
        // A base letter with a combining accent is one character, typed as text.
        {"e\u0301", {Unicode{"e\u0301"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(TypePlan::steps(c.text), c.steps) << c.text;
}

TEST(TypePlan, ChunksBreakOnlyBetweenCharacters) {
    const std::string twenty(20, 'x');
    EXPECT_EQ(TypePlan::chunks(twenty), std::vector<std::string>{twenty});
    // Twenty units still fit in one piece; the 21st opens the next.
    EXPECT_EQ(TypePlan::chunks(twenty + "y"), (std::vector<std::string>{twenty, "y"}));
    // 19 units, then a character of two: it goes to the next piece whole.
    const std::string nineteen(19, 'x');
    EXPECT_EQ(TypePlan::chunks(nineteen + "\U0001F600"), (std::vector<std::string>{nineteen, "\U0001F600"}));
    // A letter with 25 combining accents is one character of 26 units: a piece of its own.
    std::string heavy = "e";
    for (int i = 0; i < 25; ++i) heavy += "\u0301";
    // The limit gives way rather than split a character, and the neighbours are not joined to the
    // oversized piece.
    EXPECT_EQ(TypePlan::chunks("a" + heavy + "b"), (std::vector<std::string>{"a", heavy, "b"}));
    // Empty text gives no piece at all, not one empty piece.
    EXPECT_TRUE(TypePlan::chunks("").empty());
}

}  // namespace
}  // namespace kestrune
