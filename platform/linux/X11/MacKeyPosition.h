#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

// Where a Mac virtual key code sits on the keyboard, as the XKB key name of the key at the same physical
// position (<AC01> for the key right of Caps Lock, <RTRN> for Return...). Typing through the position
// rather than a symbol lets the running layout decide what a key types, as a Mac keyboard does under its
// input source: Mac code 16 ("y" on US) types "z" under a German layout.
//
// Choices where the two keyboards differ:
// - 10, the ISO section key, is the ISO key beside the left Shift (<LSGT>); 50 (grave) is the key left of 1
//   (<TLDE>), as a Mac sees both keys of a PC ISO keyboard.
// - 51 Delete is BackSpace, 117 forward delete is Delete, 114 Help sits where Insert is (<INS>).
// - 71 keypad Clear sits where Num Lock is (<NMLK>).
// - JIS: 93 Yen <AE13>, 94 Underscore/Ro <AB11>, 95 keypad comma <I129>, 104 Kana and 102 Eisu are the
//   language keys LANG1 <HNGL> and LANG2 <HJCV>.
// - 63 Function has no key of its own; codes with no key give nothing.
struct MacKeyPosition {
    // The XKB key name (without angle brackets) for a Mac virtual key code, or nothing.
    static std::optional<std::string_view> xkbKeyName(uint16_t macKeyCode);
    // The Mac modifier key code whose key is pressed for one flag bit (Shift 56, Control 59, Option 58,
    // Command 55), or nothing for a bit that presses no key (Caps Lock, Function, others).
    static std::optional<uint16_t> modifierKeyForFlag(uint64_t flagBit);
};

}  // namespace kestrune
