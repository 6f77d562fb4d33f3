/*
 * Carries out actions through three collaborators: the event poster for plain key codes, the
 * desktop for its own functions and special keys, and the power controller for the lock. A missing
 * collaborator makes the effects that depend on it return false, so the caller can tell that the
 * step did not work. Letter chords can do without the desktop, since they fall back to the US
 * table.
 */
#include "core/Actions/LiveActionEffects.h"

#include "core/Actions/ChordMeaning.h"
#include "core/Actions/LetterKeycodes.h"
#include "platform/Actions/DesktopActions.h"
#include "platform/Input/InputEventPosting.h"
#include "platform/Power/PowerControlling.h"

namespace kestrune {

namespace {

DesktopKey desktopKeyOf(SystemKey key) {
    switch (key) {
    case SystemKey::soundUp: return DesktopKey::volumeUp;
    case SystemKey::soundDown: return DesktopKey::volumeDown;
    case SystemKey::brightnessUp: return DesktopKey::brightnessUp;
    case SystemKey::brightnessDown: return DesktopKey::brightnessDown;
    case SystemKey::mute: return DesktopKey::mute;
    case SystemKey::play: return DesktopKey::play;
    case SystemKey::next: return DesktopKey::next;
    case SystemKey::previous: return DesktopKey::previous;
    }
    return DesktopKey::play;
}

}  // namespace

LiveActionEffects::LiveActionEffects(std::shared_ptr<PowerControlling> power,
                                     std::shared_ptr<InputEventPosting> events,
                                     std::shared_ptr<DesktopActions> desktop)
    : power_(std::move(power)), events_(std::move(events)), desktop_(std::move(desktop)) {}

// The completion runs before this call returns, so the caller must be ready for it by then. It
// must not be empty, as calling an empty std::function throws.
void LiveActionEffects::openApp(const std::string&, const std::vector<std::string>&,
                                std::function<void(bool)> completion) {
    // No application bundle exists on this desktop: reported as a missing one, at once.
    completion(false);
}

// Checks canPost before the first event, so a refusal sends nothing. The release carries the same
// flags as the press.
bool LiveActionEffects::press(uint16_t keycode, uint64_t flags) {
    if (!events_ || !events_->canPost()) return false;
    events_->postKey(keycode, true, flags);
    events_->postKey(keycode, false, flags);
    return true;
}

bool LiveActionEffects::post(const KeyChord& chord) {
    const ChordMeaning meaning = ChordMeaning::of(chord);
    switch (meaning.kind) {
    // The flags go out unchanged here; only letter chords have Command turned into Control.
    case ChordMeaning::Kind::postAsIs: return press(chord.keycode, chord.flags);
    case ChordMeaning::Kind::moveWorkspace: return desktop_ && desktop_->moveWorkspace(meaning.workspaceStep);
    case ChordMeaning::Kind::toggleShowingDesktop: return desktop_ && desktop_->toggleShowingDesktop();
    case ChordMeaning::Kind::tapKey: return desktop_ && desktop_->tapKey(meaning.key, meaning.flags);
    case ChordMeaning::Kind::unavailable: return false;
    }
    return false;
}

// With the bits listed for KeyChord, Command+Shift 0x120000 becomes Control+Shift 0x60000. If
// Control was already set, the two merge into one bit.
uint64_t LiveActionEffects::linuxEditingFlags(uint64_t flags) {
    constexpr uint64_t command = EventFlag::command;
    return (flags & command) ? ((flags & ~command) | EventFlag::control) : flags;
}

// The layout is searched first, so the shortcut follows the letter and not its US position. When
// neither lookup knows the letter, nothing is pressed and the result is false.
bool LiveActionEffects::post(char32_t letter, uint64_t flags) {
    std::optional<uint16_t> keycode;
    if (desktop_) keycode = LetterKeycodes::search(letter, desktop_->keyTexts());
    if (!keycode) keycode = LetterKeycodes::usQwerty(letter);
    if (!keycode) return false;
    return press(*keycode, linuxEditingFlags(flags));
}

bool LiveActionEffects::post(SystemKey key) { return desktop_ && desktop_->tapKey(desktopKeyOf(key), 0); }

bool LiveActionEffects::lock() {
    // True says only that there was a power controller to ask.
    if (!power_) return false;
    power_->lock();
    return true;
}

}  // namespace kestrune
