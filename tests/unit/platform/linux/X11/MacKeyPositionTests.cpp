/*
 * Checks how Mac key codes, modifier flags and wheel steps are turned into what X11 needs. The key
 * lookup gives an XKB key name for a code, and the modifier plan lists the modifier codes that
 * still have to be pressed before a key, given those already down. Both depend on their arguments
 * alone. The wheel planner is different: it carries leftover pixels from call to call, so the
 * order of the plan calls within a test is part of what is tested.
 */
#include "platform/linux/X11/MacKeyPosition.h"

#include "platform/Input/InputEventPosting.h"
#include "platform/linux/X11/FlagModifierKeys.h"
#include "platform/linux/X11/WheelClickPlanner.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrune {
namespace {

TEST(MacKeyPosition, KeysMapToTheXkbKeyAtTheSamePlace) {
    // The names stand for places, not characters: code 0 is AC01, the first letter key of the home
    // row, whatever letter the active layout puts there.
    const std::map<uint16_t, std::string> expected = {
        {0, "AC01"},  {1, "AC02"},   {6, "AB01"},   {8, "AB03"},   {10, "LSGT"},  {12, "AD01"},  {16, "AD06"},
        {18, "AE01"}, {29, "AE10"},  {27, "AE11"},  {24, "AE12"},  {33, "AD11"},  {30, "AD12"},  {41, "AC10"},
        {39, "AC11"}, {42, "BKSL"},  {50, "TLDE"},  {43, "AB08"},  {47, "AB09"},  {44, "AB10"},  {36, "RTRN"},
        {48, "TAB"},  {49, "SPCE"},  {51, "BKSP"},  {117, "DELE"}, {53, "ESC"},   {114, "INS"},  {115, "HOME"},
        {119, "END"}, {116, "PGUP"}, {121, "PGDN"}, {123, "LEFT"}, {124, "RGHT"}, {125, "DOWN"}, {126, "UP"},
        {55, "LWIN"}, {54, "RWIN"},  {56, "LFSH"},  {60, "RTSH"},  {58, "LALT"},  {61, "RALT"},  {59, "LCTL"},
        {62, "RCTL"}, {57, "CAPS"},  {122, "FK01"}, {120, "FK02"}, {99, "FK03"},  {118, "FK04"}, {96, "FK05"},
        {97, "FK06"}, {98, "FK07"},  {100, "FK08"}, {101, "FK09"}, {109, "FK10"}, {103, "FK11"}, {111, "FK12"},
        {105, "FK13"}, {107, "FK14"}, {113, "FK15"}, {106, "FK16"}, {64, "FK17"}, {79, "FK18"},  {80, "FK19"},
        {90, "FK20"}, {82, "KP0"},   {83, "KP1"},   {91, "KP8"},   {92, "KP9"},   {65, "KPDL"},  {67, "KPMU"},
        {69, "KPAD"}, {78, "KPSU"},  {75, "KPDV"},  {76, "KPEN"},  {81, "KPEQ"},  {71, "NMLK"},  {93, "AE13"},
        {94, "AB11"}, {95, "I129"},  {102, "HJCV"}, {104, "HNGL"},
    };
    for (const auto& [code, name] : expected) {
        const auto found = MacKeyPosition::xkbKeyName(code);
        ASSERT_TRUE(found.has_value()) << code;
        EXPECT_EQ(*found, name) << code;
    }
}

TEST(MacKeyPosition, EveryKeyHasItsOwnPlaceAndCodesWithoutAKeyHaveNone) {
    std::set<std::string> names;
    int mapped = 0;
    // The counter is wider than a key code on purpose: a uint16_t would wrap from 65535 to 0 and
    // the loop would never end.
    for (uint32_t code = 0; code <= std::numeric_limits<uint16_t>::max(); ++code) {
        if (const auto name = MacKeyPosition::xkbKeyName(static_cast<uint16_t>(code))) {
            ++mapped;
            // insert reports false for a name already in the set, which means that two codes would
            // press the same key.
            EXPECT_TRUE(names.insert(std::string(*name)).second) << "two codes on " << *name;
            // XKB key names have room for four characters at most.
            EXPECT_LE(name->size(), 4u);
        }
    }
    EXPECT_EQ(mapped, static_cast<int>(names.size()));
    // Every code of the Mac keyboards has a key; the gaps in the code range and Function have none.
    const std::set<uint16_t> none = {52, 63, 66, 68, 70, 77, 108, 112};
    // Of the codes 0 to 126, the eight listed gaps have no key, which leaves 119 with one. From
    // 127 on there is none.
    for (uint16_t code = 0; code < 200; ++code) {
        EXPECT_EQ(MacKeyPosition::xkbKeyName(code).has_value(), code < 127 && !none.contains(code)) << code;
    }
    EXPECT_FALSE(MacKeyPosition::xkbKeyName(65535).has_value());
}

TEST(FlagModifierKeys, PressesTheFlaggedModifiersThatAreNotDown) {
    // held lists the codes already down when the event for key arrives, pressed the codes the plan
    // must add, in that order.
    struct Case {
        uint16_t key;
        uint64_t flags;
        std::vector<uint16_t> held;
        std::vector<uint16_t> pressed;
    };
    // Several missing modifiers come out in a fixed order, Control, Option, Shift, Command (59,
    // 58, 56, 55), however the flags were combined. A missing one is pressed through its left key,
    // but a held right key satisfies the flag. A modifier's own event must not press its partner:
    // 60 with the Shift flag adds no 56.
    const Case cases[] = {
        {0, 0, {}, {}},
        {0, EventFlag::shift, {}, {56}},
        {8, EventFlag::command, {}, {55}},
        {8, EventFlag::command | EventFlag::shift | EventFlag::control | EventFlag::option, {}, {59, 58, 56, 55}},
        {0, EventFlag::capsLock | EventFlag::function | 0x1, {}, {}},
        {0, EventFlag::shift, {56}, {}},                 // already down through its own code
        {0, EventFlag::shift, {60}, {}},                 // the right Shift counts as well
        {0, EventFlag::command, {54}, {}},
        {0, EventFlag::shift | EventFlag::control, {56}, {59}},
        {56, EventFlag::shift, {}, {}},                  // Shift's own event
        {60, EventFlag::shift, {}, {}},
        {55, EventFlag::command | EventFlag::shift, {}, {56}},
        {62, EventFlag::control, {}, {}},
        {61, EventFlag::option, {}, {}},
    };
    for (const Case& c : cases) {
        const auto plan = FlagModifierKeys::plan(c.key, c.flags, [&](uint16_t code) {
            return std::find(c.held.begin(), c.held.end(), code) != c.held.end();
        });
        // Only the first count entries of codes belong to the plan, so the rest are left out of
        // the comparison.
        EXPECT_EQ(std::vector<uint16_t>(plan.codes.begin(), plan.codes.begin() + plan.count), c.pressed)
            << "key " << c.key << " flags " << std::hex << c.flags;
    }
}

TEST(WheelClickPlanner, LinesAreClicksAndPixelsCarryTheirRemainder) {
    using Clicks = WheelClickPlanner::Clicks;
    WheelClickPlanner planner;
    // Line steps pass straight through as clicks, with their signs.
    EXPECT_EQ(planner.plan(3, -2, false), (Clicks{3, -2}));
    EXPECT_EQ(planner.plan(0, 0, false), (Clicks{0, 0}));
    EXPECT_EQ(planner.plan(30, -30, true), (Clicks{0, 0}));
    EXPECT_EQ(planner.plan(30, -30, true), (Clicks{1, -1}));  // 60 carried to one click, 10 left
    // The 10 left over plus 40 make 50 pixels, exactly one click, and nothing remains.
    EXPECT_EQ(planner.plan(40, -40, true), (Clicks{1, -1}));
    EXPECT_EQ(planner.plan(-49, 49, true), (Clicks{0, 0}));   // direction changed: the remainder goes
    // The -49 kept from the call before and this -1 add up to -50, one click the other way.
    EXPECT_EQ(planner.plan(-1, 1, true), (Clicks{-1, 1}));
    // Line steps leave the pixel remainder alone.
    EXPECT_EQ(planner.plan(-30, 0, true), (Clicks{0, 0}));
    EXPECT_EQ(planner.plan(1, 0, false), (Clicks{1, 0}));
    // -30 and -20 make one click only if the line step in between neither cleared the remainder
    // nor added to it.
    EXPECT_EQ(planner.plan(-20, 0, true), (Clicks{-1, 0}));
}

TEST(WheelClickPlanner, HugeStepsAreCappedAndNotCarried) {
    using Clicks = WheelClickPlanner::Clicks;
    constexpr int32_t cap = WheelClickPlanner::kMaxClicksPerCall;
    WheelClickPlanner planner;
    EXPECT_EQ(planner.plan(1'000'000, -1'000'000, false), (Clicks{cap, -cap}));
    // The extreme values catch arithmetic in 32 bits: the smallest int32_t has no positive
    // counterpart, and adding a carried remainder to either end would overflow. The repeated call
    // runs with whatever remainder the first one left.
    EXPECT_EQ(planner.plan(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), true),
              (Clicks{cap, -cap}));
    EXPECT_EQ(planner.plan(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), true),
              (Clicks{cap, -cap}));
    // What was cut off is gone: a small step afterwards is only itself plus the true remainder.
    EXPECT_EQ(planner.plan(0, 0, false), (Clicks{0, 0}));
    // A remainder is always below 50 pixels, so 50 more make at most 99, which is one click. The
    // bound of 2 leaves some room.
    EXPECT_LE(planner.plan(50, 0, true).y, 2);
}

}  // namespace
}  // namespace kestrune
