#include "platform/linux/X11/X11Connection.h"

#include <unistd.h>

#include <mutex>

namespace kestrune {

namespace {
thread_local X11ErrorTrap* activeTrap = nullptr;
std::once_flag handlersInstalled;

int ignoreIOError(Display*) { return 0; }

void markLost(Display*, void* userData) {
    // Called instead of exit(): remember it, Xlib then refuses further requests on this connection.
    static_cast<std::atomic<bool>*>(userData)->store(true);
}
}  // namespace

int x11ErrorHandler(Display* display, XErrorEvent* event) {
    for (X11ErrorTrap* trap = activeTrap; trap; trap = trap->previous_) {
        if (trap->display_ == display) {
            if (trap->errorCode_ == 0) trap->errorCode_ = event->error_code;
            break;
        }
    }
    return 0;
}

std::unique_ptr<X11Connection> X11Connection::open(const std::string& name) {
    std::call_once(handlersInstalled, [] {
        XInitThreads();
        XSetErrorHandler(x11ErrorHandler);
        XSetIOErrorHandler(ignoreIOError);
    });
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) return nullptr;
    auto lost = std::make_shared<std::atomic<bool>>(false);
    XSetIOErrorExitHandler(display, markLost, lost.get());
    return std::unique_ptr<X11Connection>(new X11Connection(display, std::move(lost)));
}

X11Connection::X11Connection(Display* display, std::shared_ptr<std::atomic<bool>> lost)
    : display_(display), lost_(std::move(lost)) {}

X11Connection::~X11Connection() {
    if (lost_->load()) {
        // Xlib cannot close a connection that broke (XCloseDisplay waits on a lock that is never released):
        // close the socket and leave the small Display record behind.
        close(ConnectionNumber(display_));
        return;
    }
    XCloseDisplay(display_);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), previous_(activeTrap) {
    XSync(display_, False);  // errors of earlier requests belong to nobody here
    errorCode_ = 0;
    activeTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    activeTrap = previous_;
}

bool X11ErrorTrap::failed() {
    XSync(display_, False);
    return errorCode_ != 0;
}

}  // namespace kestrune
