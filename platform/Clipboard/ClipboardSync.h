#pragma once

#include "platform/Clipboard/ClipboardAccess.h"
#include "platform/Clipboard/Pasteboard.h"
#include "platform/Runtime/SerialQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The clipboard rules over the desktop's pasteboard: reads text and pictures for the phone, writes
// the phone's, and watches the change count once a second. What goes to the phone is never empty,
// concealed (a password manager's hint on the content), too large, or the phone's own last text
// coming back. Create with std::make_shared: the watch holds it weakly.
class ClipboardSync final : public ClipboardAccess, public std::enable_shared_from_this<ClipboardSync> {
public:
    // The largest text, in UTF-8 bytes, read for sending.
    static constexpr std::size_t maxTextBytes = 262'144;
    // The largest picture read from the clipboard before it is made to fit.
    static constexpr std::size_t maxImageReadBytes = 64 * 1024 * 1024;
    // Offered with content that must not leave the desktop (what password managers set).
    static constexpr std::string_view concealedType = "x-kde-passwordManagerHint";
    // Text types, best first; "STRING" is Latin-1.
    static constexpr std::string_view utf8TextTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
    static constexpr std::string_view latin1TextType = "STRING";
    static constexpr std::string_view pngType = "image/png";
    static constexpr std::string_view jpegType = "image/jpeg";

    explicit ClipboardSync(std::shared_ptr<Pasteboard> pasteboard, double watchIntervalSeconds = 1.0);
    ~ClipboardSync() override;

    std::variant<std::string, ClipboardSkipReason> readText() override;
    void writeText(const std::string& text) override;
    std::variant<ClipboardImage, ClipboardSkipReason> readImage() override;
    void writeImage(const ClipboardImage& image) override;
    void setImageHandler(std::function<void(const ClipboardImage&)> handler) override;
    void startWatch(std::function<void(const std::string&)> onLocalChange) override;
    void stopWatch() override;

private:
    void check(const std::function<void(const std::string&)>& onLocalChange);
    int64_t writeItems(std::vector<PasteboardItem> items);

    const std::shared_ptr<Pasteboard> pasteboard_;
    const double interval_;

    // Held across a write and the recording of its change count, and by the watch while it compares
    // counts, so that the watch never takes our own write for a change made on the desktop.
    std::mutex writeMutex_;
    std::mutex lock_;  // the three fields below
    std::optional<std::string> lastPushedText_;
    int64_t lastChangeCount_ = 0;
    std::function<void(const ClipboardImage&)> imageHandler_;

    std::mutex watchMutex_;  // the watch's queue and timer
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<Cancellable> timer_;
};

}  // namespace kestrune
