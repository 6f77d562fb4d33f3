#pragma once

#include "core/Actions/KeyChord.h"
#include "core/Actions/SystemKey.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrune {

// What an action's steps do on the desktop. Each operation says whether it worked, so that the runner can
// try the next way of doing the action, and tell the phone when there is none.
class ActionEffects {
public:
    virtual ~ActionEffects() = default;

    // Launches an application bundle with arguments; the completion says whether it opened (possibly
    // later, on another thread).
    virtual void openApp(const std::string& path, const std::vector<std::string>& args,
                         std::function<void(bool)> completion) = 0;
    // Presses and releases a chord, or what the chord means on this desktop; false when it means
    // nothing here.
    virtual bool post(const KeyChord& chord) = 0;
    // Presses and releases the key that types the letter, with the flags; false, posting nothing, when no
    // key gives the letter.
    virtual bool post(char32_t letter, uint64_t flags) = 0;
    // Presses and releases a media or brightness key; false when the desktop has no way to send it.
    virtual bool post(SystemKey key) = 0;
    // Locks the screen; false when nothing here can lock it.
    virtual bool lock() = 0;
};

}  // namespace kestrune
