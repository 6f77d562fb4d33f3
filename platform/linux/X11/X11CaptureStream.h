#pragma once

#include "platform/Runtime/HostClock.h"
#include "platform/Video/ScreenCaptureStream.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrune {

// The capture stream over X11: its own connection and thread, XDamage on the root window to learn of
// changes inside the display's rectangle, XShm (or XGetImage where shared memory is unavailable) to
// read it into pooled buffers, paced at the requested rate, with idle samples while nothing changes.
// It can capture one window in place of a display (captureWindow).
class X11CaptureStream final : public ScreenCaptureStream {
public:
    // `sharedMemory` false reads every picture with XGetImage, as where the server cannot attach our
    // shared memory.
    explicit X11CaptureStream(std::string displayName = {}, Clock clock = monotonicSeconds,
                              bool sharedMemory = true);
    ~X11CaptureStream() override;

    void start(const ScreenCaptureSettings& settings) override;
    void stop() override;

    // Captures this shown top-level window instead of a display; call before start(), whose display id is
    // then not used. The window's own pixels come through XComposite when the server has it (covered parts
    // included); without it, the window's rectangle of the root window. The size is the window's at start.
    void captureWindow(uint64_t window);
    // Whether the window is read through XComposite (known after start).
    bool usesComposite() const { return composite_.load(); }

    // Whether pictures are read through shared memory (known after start).
    bool usesSharedMemory() const { return sharedMemory_.load(); }

    // How many buffers the stream keeps at most; pictures are skipped while all are held.
    static constexpr std::size_t poolCapacity = 6;

private:
    struct Impl;
    static void run(const std::shared_ptr<Impl>& impl);

    std::string displayName_;
    Clock clock_;
    bool allowSharedMemory_;
    uint64_t window_ = 0;  // 0: a display
    std::mutex lifecycle_;  // start and stop
    bool started_ = false;
    bool stopped_ = false;
    // Shared with the capture thread, which keeps it alive until it has ended (so the stream may be
    // destroyed from inside one of its own callbacks).
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
    std::atomic<bool> sharedMemory_{false};
    std::atomic<bool> composite_{false};
};

}  // namespace kestrune
