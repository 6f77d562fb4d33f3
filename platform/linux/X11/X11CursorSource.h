#pragma once

#include "platform/Video/CursorSource.h"

#include <memory>
#include <mutex>
#include <string>

namespace kestrune {

class X11Connection;

// The pointer (XQueryPointer on the root window) and the cursor image (XFixes), on a connection of its
// own. The cursor image is fetched again only after XFixes reports a cursor change, so a call normally
// costs one round trip for the pointer and none for the cursor.
class X11CursorSource final : public CursorSource {
public:
    explicit X11CursorSource(std::string displayName = {});
    ~X11CursorSource() override;

    std::optional<DesktopPoint> pointerLocation() override;
    std::shared_ptr<const CursorImage> currentCursor() override;

private:
    bool ensureConnection();

    std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    int fixesEventBase_ = 0;
    bool haveFixes_ = false;
    bool cursorChanged_ = true;
    std::shared_ptr<const CursorImage> cursor_;
};

}  // namespace kestrune
