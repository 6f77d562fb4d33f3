#pragma once

#include "platform/Input/KeyboardLayoutInfo.h"

#include <functional>
#include <optional>

namespace kestrune {

// The desktop's keyboard layout and its changes.
class KeyboardLayoutSource {
public:
    virtual ~KeyboardLayoutSource() = default;

    // The layout in use now; nothing when it cannot be read. Any thread.
    virtual std::optional<KeyboardLayoutInfo> current() = 0;
    // Starts watching (once); onChange runs on a thread of the source's own after each change of the
    // layout or of the selected group, until the source is gone. Later calls replace the callback.
    virtual void setOnChange(std::function<void()> onChange) = 0;
};

}  // namespace kestrune
