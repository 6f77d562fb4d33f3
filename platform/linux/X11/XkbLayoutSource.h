#pragma once

#include "platform/Input/KeyboardLayoutSource.h"
#include "platform/linux/X11/XkbLayoutCatalog.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class X11Connection;
class X11EventThread;

// The keyboard layout of the X server: the layout and variant of the selected XKB group (from the
// _XKB_RULES_NAMES names that setxkbmap and desktops set), described by xkb-data. Changes are the XKB
// keyboard, names and group-state notifications and changes of the names' root property, watched on a
// thread and connection of their own.
class XkbLayoutSource final : public KeyboardLayoutSource {
public:
    explicit XkbLayoutSource(std::string displayName = {});
    ~XkbLayoutSource() override;

    std::optional<KeyboardLayoutInfo> current() override;
    void setOnChange(std::function<void()> onChange) override;

    // The layout and variant of a group from the comma-separated lists of the rules names ("us,de" and
    // ",nodeadkeys"): empty layout when the group has none.
    static std::pair<std::string, std::string> groupLayout(const std::string& layouts, const std::string& variants,
                                                           int group);

private:
    bool ensureConnection();

    const std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    unsigned long rulesNames_ = 0;  // the names' atom
    XkbLayoutCatalog catalog_;

    std::mutex callbackMutex_;
    std::function<void()> onChange_;
    std::unique_ptr<X11EventThread> watcher_;
};

}  // namespace kestrune
