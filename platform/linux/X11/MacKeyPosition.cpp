/*
 * Translates Mac virtual key codes to XKB key names by physical position, and modifier flag bits
 * to the key code of a left-hand modifier key. The pairs are kept as a readable list grouped by
 * keyboard area and turned at compile time into a table indexed by code, so a lookup is one bounds
 * check and one array read. Codes missing from the list stay as empty slots, which the lookup
 * reports as nothing. There is no mutable state, so calls need no particular order.
 */
#include "platform/linux/X11/MacKeyPosition.h"

#include "platform/Input/InputEventPosting.h"

#include <array>

namespace kestrune {

namespace {

// The name views a string literal, so it lives for the whole run and can be handed to callers
// without a copy.
struct Entry {
    uint16_t code;
    std::string_view name;
};

// Mac virtual key codes (ANSI, ISO and JIS keyboards) and the XKB key at the same place.
constexpr std::array kPositions{
    // Letters and the main block, row by row.
    Entry{0, "AC01"},   Entry{1, "AC02"},   Entry{2, "AC03"},   Entry{3, "AC04"},   Entry{4, "AC06"},
    Entry{5, "AC05"},   Entry{6, "AB01"},   Entry{7, "AB02"},   Entry{8, "AB03"},   Entry{9, "AB04"},
    Entry{10, "LSGT"},  Entry{11, "AB05"},  Entry{12, "AD01"},  Entry{13, "AD02"},  Entry{14, "AD03"},
    Entry{15, "AD04"},  Entry{16, "AD06"},  Entry{17, "AD05"},  Entry{18, "AE01"},  Entry{19, "AE02"},
    Entry{20, "AE03"},  Entry{21, "AE04"},  Entry{22, "AE06"},  Entry{23, "AE05"},  Entry{24, "AE12"},
    Entry{25, "AE09"},  Entry{26, "AE07"},  Entry{27, "AE11"},  Entry{28, "AE08"},  Entry{29, "AE10"},
    Entry{30, "AD12"},  Entry{31, "AD09"},  Entry{32, "AD07"},  Entry{33, "AD11"},  Entry{34, "AD08"},
    Entry{35, "AD10"},  Entry{36, "RTRN"},  Entry{37, "AC09"},  Entry{38, "AC07"},  Entry{39, "AC11"},
    Entry{40, "AC08"},  Entry{41, "AC10"},  Entry{42, "BKSL"},  Entry{43, "AB08"},  Entry{44, "AB10"},
    Entry{45, "AB06"},  Entry{46, "AB07"},  Entry{47, "AB09"},  Entry{48, "TAB"},   Entry{49, "SPCE"},
    Entry{50, "TLDE"},  Entry{51, "BKSP"},  Entry{53, "ESC"},
    // Modifiers (63 Function has no key).
    Entry{54, "RWIN"},  Entry{55, "LWIN"},  Entry{56, "LFSH"},  Entry{57, "CAPS"},  Entry{58, "LALT"},
    Entry{59, "LCTL"},  Entry{60, "RTSH"},  Entry{61, "RALT"},  Entry{62, "RCTL"},
    // Keypad.
    Entry{65, "KPDL"},  Entry{67, "KPMU"},  Entry{69, "KPAD"},  Entry{71, "NMLK"},  Entry{75, "KPDV"},
    Entry{76, "KPEN"},  Entry{78, "KPSU"},  Entry{81, "KPEQ"},  Entry{82, "KP0"},   Entry{83, "KP1"},
    Entry{84, "KP2"},   Entry{85, "KP3"},   Entry{86, "KP4"},   Entry{87, "KP5"},   Entry{88, "KP6"},
    Entry{89, "KP7"},   Entry{91, "KP8"},   Entry{92, "KP9"},
    // Volume keys.
    Entry{72, "VOL+"},  Entry{73, "VOL-"},  Entry{74, "MUTE"},
    // JIS keys.
    Entry{93, "AE13"},  Entry{94, "AB11"},  Entry{95, "I129"},  Entry{102, "HJCV"}, Entry{104, "HNGL"},
    // Function keys F1 to F20.
    Entry{122, "FK01"}, Entry{120, "FK02"}, Entry{99, "FK03"},  Entry{118, "FK04"}, Entry{96, "FK05"},
    Entry{97, "FK06"},  Entry{98, "FK07"},  Entry{100, "FK08"}, Entry{101, "FK09"}, Entry{109, "FK10"},
    Entry{103, "FK11"}, Entry{111, "FK12"}, Entry{105, "FK13"}, Entry{107, "FK14"}, Entry{113, "FK15"},
    Entry{106, "FK16"}, Entry{64, "FK17"},  Entry{79, "FK18"},  Entry{80, "FK19"},  Entry{90, "FK20"},
    // Menu key, navigation and arrows.
    Entry{110, "COMP"}, Entry{114, "INS"},  Entry{115, "HOME"}, Entry{116, "PGUP"}, Entry{117, "DELE"},
    Entry{119, "END"},  Entry{121, "PGDN"}, Entry{123, "LEFT"}, Entry{124, "RGHT"}, Entry{125, "DOWN"},
    Entry{126, "UP"},
};

// Runs during constant evaluation, so a code of 128 or more in kPositions stops the build instead
// of writing past the array. A code listed twice would compile, and the later entry would win.
// Slots without an entry, such as 52 and 63, keep an empty view.
constexpr std::array<std::string_view, 128> buildIndex() {
    std::array<std::string_view, 128> index{};
    for (const Entry& entry : kPositions) index[entry.code] = entry.name;
    return index;
}

constexpr std::array<std::string_view, 128> kByCode = buildIndex();

}  // namespace

std::optional<std::string_view> MacKeyPosition::xkbKeyName(uint16_t macKeyCode) {
    // The size test has to come first, because the code can be any 16-bit value. Code 200 fails
    // the bounds test, 63 lands on an empty slot, and 16 gives "AD06".
    if (macKeyCode >= kByCode.size() || kByCode[macKeyCode].empty()) return std::nullopt;
    return kByCode[macKeyCode];
}

// Compares the whole value, so a word with several flags set matches no case; callers pass one bit
// at a time. The result can go straight into xkbKeyName: Shift gives 56, which becomes "LFSH".
std::optional<uint16_t> MacKeyPosition::modifierKeyForFlag(uint64_t flagBit) {
    switch (flagBit) {
    case EventFlag::shift: return 56;
    case EventFlag::control: return 59;
    case EventFlag::option: return 58;
    case EventFlag::command: return 55;
    default: return std::nullopt;
    }
}

}  // namespace kestrune
