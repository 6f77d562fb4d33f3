/*
 * Fills the parts of a capture self-test with X11 implementations. One screenshot object and one
 * input object are shared: the access check, the screenshots and the streamers use the first, the
 * posting check and the returned pointer the second. Streams are made anew at each factory call,
 * and each content listing opens a connection of its own.
 */
#include "app/tray/selftest/SelfTestDesktop.h"

#include "platform/linux/X11/X11CaptureStream.h"
#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/X11DisplayListing.h"
#include "platform/linux/X11/X11InputEvents.h"
#include "platform/linux/X11/X11ScreenImageCapture.h"
#include "platform/linux/X11/X11WindowList.h"
#include "platform/Video/X265HevcEncoder.h"

namespace kestrune::tray {

namespace {

std::optional<ShareableContent> readContent() {
    auto connection = X11Connection::open();
    if (!connection) return std::nullopt;
    ShareableContent content;
    content.displays = X11DisplayListing::list(*connection);
    for (const auto& window : X11WindowList::list(*connection)) {
        content.windows.push_back(ShareableWindow{window.id, window.width, window.height});
    }
    // Checked after both listings: a connection lost midway could leave them short, so the answer
    // is then nothing at all, not a partial list.
    if (connection->lost()) return std::nullopt;
    return content;
}

}  // namespace

SelfTestDesktop makeSelfTestDesktop() {
    SelfTestDesktop desktop;
    auto images = std::make_shared<X11ScreenImageCapture>();
    auto input = std::make_shared<X11InputEvents>();
    desktop.pointer = input;

    auto& parts = desktop.parts;
    parts.screenAccess = [images] { return images->captureAccessible(); };
    parts.eventPosting = [input] { return input->canPost(); };
    parts.content = readContent;
    parts.images = images;
    parts.makeStream = []() -> std::unique_ptr<ScreenCaptureStream> { return std::make_unique<X11CaptureStream>(); };
    parts.makeWindowStream = [](uint64_t window) -> std::unique_ptr<ScreenCaptureStream> {
        auto stream = std::make_unique<X11CaptureStream>();
        // Set before the stream is handed out, so the caller gets it already aimed at the window.
        stream->captureWindow(window);
        return stream;
    };
    parts.makeImageStream = []() -> std::unique_ptr<ScreenCaptureStream> {
        return std::make_unique<X11CaptureStream>(std::string{}, monotonicSeconds, /*sharedMemory=*/false);
    };
    // Captured by value, so the screenshot object lives as long as this factory, and each streamer
    // made here holds it too.
    parts.makeStreamer = [images] {
        // As a session's media makes it.
        ScreenStreamer::Parts streamer;
        streamer.displays = std::make_shared<X11DisplayListing>();
        streamer.makeCaptureStream = []() -> std::unique_ptr<ScreenCaptureStream> {
            return std::make_unique<X11CaptureStream>();
        };
        streamer.images = images;
        streamer.makeEncoder = X265HevcEncoder::factory();
        return ScreenStreamer::create(std::move(streamer));
    };
    return desktop;
}

}  // namespace kestrune::tray
