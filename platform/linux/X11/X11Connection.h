#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>

namespace kestrune {

// One connection to the X server, used by one thread at a time. Opening installs, once per process,
// an X error handler that never ends the process: errors are recorded for the X11ErrorTrap active on
// the thread that receives them and are otherwise ignored. A lost connection marks the connection
// as lost instead of ending the process.
class X11Connection {
public:
    // Opens the display named by `name`, or by $DISPLAY when empty. nullptr when it cannot be opened.
    static std::unique_ptr<X11Connection> open(const std::string& name = {});
    ~X11Connection();

    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    // True once the connection to the server broke; every later request is a no-op.
    bool lost() const { return lost_->load(); }

private:
    X11Connection(Display* display, std::shared_ptr<std::atomic<bool>> lost);
    Display* display_;
    std::shared_ptr<std::atomic<bool>> lost_;
};

// Records X errors raised while it is alive, on this thread. Use: create, issue requests, call failed()
// (which waits for the server with XSync).
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    bool failed();
    // The first error recorded so far, without waiting for the server (0 when none); and forgetting it.
    int errorCode() const { return errorCode_; }
    void clear() { errorCode_ = 0; }

private:
    friend int x11ErrorHandler(Display*, XErrorEvent*);
    Display* display_;
    X11ErrorTrap* previous_;
    int errorCode_ = 0;
};

}  // namespace kestrune
