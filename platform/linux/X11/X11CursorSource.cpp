#include "platform/linux/X11/X11CursorSource.h"

#include "platform/linux/X11/X11Connection.h"

#include <X11/extensions/Xfixes.h>

namespace kestrune {

X11CursorSource::X11CursorSource(std::string displayName) : displayName_(std::move(displayName)) {}

X11CursorSource::~X11CursorSource() = default;

bool X11CursorSource::ensureConnection() {
    if (connection_ && connection_->lost()) connection_.reset();
    if (connection_) return true;
    connection_ = X11Connection::open(displayName_);
    if (!connection_) return false;
    int errorBase = 0;
    haveFixes_ = XFixesQueryExtension(connection_->display(), &fixesEventBase_, &errorBase);
    if (haveFixes_) {
        int major = 4, minor = 0;
        XFixesQueryVersion(connection_->display(), &major, &minor);
        XFixesSelectCursorInput(connection_->display(), connection_->root(), XFixesDisplayCursorNotifyMask);
        XFlush(connection_->display());
    }
    cursorChanged_ = true;
    cursor_.reset();
    notice_.reset();
    return true;
}

std::optional<DesktopPoint> X11CursorSource::pointerLocation() {
    std::lock_guard lock(mutex_);
    if (!ensureConnection()) return std::nullopt;
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    const Bool sameScreen = XQueryPointer(connection_->display(), connection_->root(), &rootReturn, &child,
                                          &rootX, &rootY, &winX, &winY, &mask);
    if (!sameScreen || connection_->lost()) return std::nullopt;
    return DesktopPoint{static_cast<double>(rootX), static_cast<double>(rootY)};
}

std::shared_ptr<const CursorImage> X11CursorSource::currentCursor() {
    std::lock_guard lock(mutex_);
    if (!ensureConnection() || !haveFixes_) return nullptr;
    Display* display = connection_->display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == fixesEventBase_ + XFixesCursorNotify) {
            const auto& notify = reinterpret_cast<const XFixesCursorNotifyEvent&>(event);
            cursorChanged_ = true;
            notice_ = notify.cursor_name;
        }
    }
    if (!cursorChanged_ && cursor_) return cursor_;

    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return fromNotice();
    auto cursor = std::make_shared<CursorImage>();
    cursor->width = image->width;
    cursor->height = image->height;
    cursor->hotX = image->xhot;
    cursor->hotY = image->yhot;
    cursor->serial = image->cursor_serial;
    if (image->name) cursor->name = image->name;
    const std::size_t count = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
    cursor->argb.resize(count);
    for (std::size_t i = 0; i < count; ++i) cursor->argb[i] = static_cast<uint32_t>(image->pixels[i]);
    XFree(image);
    cursor_ = std::move(cursor);
    cursorChanged_ = false;
    notice_.reset();
    return cursor_;
}

std::shared_ptr<const CursorImage> X11CursorSource::fromNotice() {
    // The server may answer the image request with nothing: seen when the client that set the cursor
    // has gone, as with a root cursor set by a program that exits at once. The change notice still tells
    // the cursor's name, and the name is what a named cursor is recognised by. Its serial is left
    // unknown (0), so that a picture fetched later is not taken for the same cursor.
    if (!notice_) return nullptr;
    auto cursor = std::make_shared<CursorImage>();
    if (*notice_ != None) {
        Display* display = connection_->display();
        X11ErrorTrap trap(display);
        if (char* name = XGetAtomName(display, static_cast<Atom>(*notice_))) {
            cursor->name = name;
            XFree(name);
        }
    }
    // Without a name only the picture tells the shape: ask for it again on the next call.
    cursorChanged_ = cursor->name.empty();
    cursor_ = std::move(cursor);
    return cursor_;
}

}  // namespace kestrune
