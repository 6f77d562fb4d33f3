#pragma once

#include "platform/Video/CursorSource.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune {

class X11Connection;

// The pointer (XQueryPointer on the root window) and the cursor image (XFixes), on a connection of its
// own. The cursor image is fetched again only after XFixes reports a cursor change, so a call normally
// costs one round trip for the pointer and none for the cursor. When the server gives no image for the
// new cursor, the cursor name that came with the change notice stands in for it.
class X11CursorSource final : public CursorSource {
public:
    explicit X11CursorSource(std::string displayName = {});
    ~X11CursorSource() override;

    std::optional<DesktopPoint> pointerLocation() override;
    std::shared_ptr<const CursorImage> currentCursor() override;

private:
    bool ensureConnection();
    // The cursor as the last change notice describes it (its name, no picture), for when the server
    // gives no image; nullptr without a notice.
    std::shared_ptr<const CursorImage> fromNotice();

    std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    int fixesEventBase_ = 0;
    bool haveFixes_ = false;
    bool cursorChanged_ = true;
    std::shared_ptr<const CursorImage> cursor_;
    // The name atom (or None) of the last cursor change that no image has answered yet.
    std::optional<unsigned long> notice_;
};

}  // namespace kestrune
