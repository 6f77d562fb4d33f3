#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {

class X11Connection;

// A thread with an X connection of its own that waits for the events it selected and hands them over in
// batches (all that were queued at once), so a burst is seen together. Its constructor returns once the
// events are selected. Ends, and is joined, when it is destroyed.
class X11EventThread {
public:
    // On the new thread: selects the events wanted; false ends the thread.
    using Setup = std::function<bool(X11Connection&)>;
    // On the thread: the events taken in one go.
    using OnEvents = std::function<void(X11Connection&, const std::vector<XEvent>&)>;

    X11EventThread(std::string displayName, Setup setup, OnEvents onEvents);
    ~X11EventThread();

    X11EventThread(const X11EventThread&) = delete;
    X11EventThread& operator=(const X11EventThread&) = delete;

private:
    struct Shared {
        std::atomic<bool> stopping{false};
        int wakeFd = -1;
        ~Shared();
    };
    static void run(const std::shared_ptr<Shared>& shared, std::string displayName, Setup setup, OnEvents onEvents,
                    const std::function<void()>& noDisplay);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace kestrune
