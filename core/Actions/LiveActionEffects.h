#pragma once

#include "core/Actions/ActionEffects.h"

#include <memory>

namespace kestrune {

class DesktopActions;
class InputEventPosting;
class PowerControlling;

// The actions' effects on the Linux desktop. Chords do what they mean here (ChordMeaning): workspaces and
// the shown desktop through the window manager, Super and Print through the keymap, a user's own chord
// posted key by position (Command as Super, Option as Alt). Letter chords are the editing shortcuts of
// Linux: Command becomes Control, and the letter's key is the one that types it in the current layout,
// else the US key. Media and brightness keys are the desktop's keys of those kinds. The lock is the power
// controller's. Application bundles do not exist here: opening one always reports false, and nothing is
// ever run. Every key is pressed and released at once; nothing stays held.
class LiveActionEffects final : public ActionEffects {
public:
    LiveActionEffects(std::shared_ptr<PowerControlling> power, std::shared_ptr<InputEventPosting> events,
                      std::shared_ptr<DesktopActions> desktop);

    void openApp(const std::string& path, const std::vector<std::string>& args,
                 std::function<void(bool)> completion) override;
    bool post(const KeyChord& chord) override;
    bool post(char32_t letter, uint64_t flags) override;
    bool post(SystemKey key) override;
    bool lock() override;

    // The flag word of a letter chord on Linux: Command becomes Control, the rest stays.
    static uint64_t linuxEditingFlags(uint64_t flags);

private:
    bool press(uint16_t keycode, uint64_t flags);

    const std::shared_ptr<PowerControlling> power_;
    const std::shared_ptr<InputEventPosting> events_;
    const std::shared_ptr<DesktopActions> desktop_;
};

}  // namespace kestrune
