#include "platform/linux/X11/X11ScreenImageCapture.h"

#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/X11DisplayListing.h"
#include "platform/Video/PixelBufferPool.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace kestrune {

X11ScreenImageCapture::X11ScreenImageCapture(std::string displayName) : displayName_(std::move(displayName)) {}

X11ScreenImageCapture::~X11ScreenImageCapture() = default;

bool X11ScreenImageCapture::read(X11Connection& connection, const DisplayDescription& display, PixelBuffer& into) {
    return read(connection, connection.root(), display, into);
}

bool X11ScreenImageCapture::read(X11Connection& connection, unsigned long drawable, const DisplayDescription& display,
                                 PixelBuffer& into) {
    if (into.width() != display.width || into.height() != display.height) return false;
    X11ErrorTrap trap(connection.display());
    XImage* image = XGetImage(connection.display(), drawable, display.x, display.y,
                              static_cast<unsigned>(display.width), static_cast<unsigned>(display.height),
                              AllPlanes, ZPixmap);
    if (!image) return false;
    bool ok = image->bits_per_pixel == 32 && image->width == display.width && image->height == display.height;
    if (ok) {
        const std::size_t rowBytes = static_cast<std::size_t>(display.width) * 4;
        for (int y = 0; y < display.height; ++y) {
            std::memcpy(into.data() + static_cast<std::ptrdiff_t>(y) * into.stride(),
                        image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line, rowBytes);
        }
    }
    XDestroyImage(image);
    return ok;
}

bool X11ScreenImageCapture::ensureConnection() {
    if (connection_ && connection_->lost()) {
        pool_.reset();
        connection_.reset();
    }
    if (!connection_) connection_ = X11Connection::open(displayName_);
    return connection_ != nullptr;
}

PixelBufferRef X11ScreenImageCapture::capture(int64_t displayId) {
    std::lock_guard lock(mutex_);
    if (!ensureConnection()) return nullptr;
    const auto displays = X11DisplayListing::list(*connection_);
    const DisplayDescription* display = findDisplay(displays, displayId);
    if (!display) return nullptr;
    if (!pool_ || poolWidth_ != display->width || poolHeight_ != display->height) {
        const int w = display->width, h = display->height;
        pool_ = std::make_unique<PixelBufferPool>(
            [w, h]() -> std::unique_ptr<PixelBuffer> { return std::make_unique<HeapPixelBuffer>(w, h); }, 4);
        poolWidth_ = w;
        poolHeight_ = h;
    }
    auto buffer = pool_->acquire();
    if (!buffer) {
        // Every pooled buffer is still held: this picture gets a buffer of its own.
        buffer = std::make_shared<HeapPixelBuffer>(display->width, display->height);
    }
    if (!read(*connection_, *display, *buffer)) return nullptr;
    return buffer;
}

bool X11ScreenImageCapture::captureAccessible() {
    std::lock_guard lock(mutex_);
    if (!ensureConnection()) return false;
    X11ErrorTrap trap(connection_->display());
    XImage* image = XGetImage(connection_->display(), connection_->root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    XDestroyImage(image);
    return !trap.failed() && !connection_->lost();
}

}  // namespace kestrune
