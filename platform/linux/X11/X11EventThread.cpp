/*
 * Runs a thread that opens its own X connection, lets the caller select events on it, and then
 * alternates between draining Xlib's queue into a batch and sleeping in poll. The constructor
 * waits for the selection through a promise. The destructor sets a flag and writes to an eventfd
 * that the poll also watches. Flag and descriptor live in Shared, which object and thread both
 * own, so the thread can finish after the object has gone.
 */
#include "platform/linux/X11/X11EventThread.h"

#include "platform/Runtime/Reaper.h"
#include "platform/linux/X11/X11Connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>

namespace kestrune {

X11EventThread::Shared::~Shared() {
    if (wakeFd >= 0) close(wakeFd);
}

X11EventThread::X11EventThread(std::string displayName, Setup setup, OnEvents onEvents)
    : shared_(std::make_shared<Shared>()) {
    shared_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without the eventfd the thread could not be woken, so none is started; the destructor copes
    // with that.
    if (shared_->wakeFd < 0) return;
    // Events that happen once the constructor has returned are seen: it waits for the selection.
    auto selected = std::make_shared<std::promise<void>>();
    auto ready = selected->get_future();
    thread_ = std::thread([shared = shared_, displayName = std::move(displayName), setup = std::move(setup),
                           onEvents = std::move(onEvents), selected]() mutable {
        run(shared, std::move(displayName),
            [&](X11Connection& connection) {
                const bool ok = setup(connection);
                // The server has processed the selection once this returns, and only then is the
                // constructor released. False keeps events that have already arrived.
                XSync(connection.display(), False);
                selected->set_value();
                return ok;
            },
            std::move(onEvents), [&] { selected->set_value(); });
    });
    // Bounded, so a server that does not answer holds the constructor for five seconds at most;
    // the thread carries on regardless.
    ready.wait_for(std::chrono::seconds(5));
}

X11EventThread::~X11EventThread() {
    // Set before the write, so the woken thread finds it. The counter is not read back, so the
    // descriptor stays readable and a wake that comes before poll is not missed.
    shared_->stopping.store(true);
    if (shared_->wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(shared_->wakeFd, &one, sizeof one);
    }
    if (!thread_.joinable()) return;
    // A thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        Reaper::handThread(std::move(thread_));  // destroyed from its own callback: joined once it returns
    } else {
        thread_.join();
    }
}

void X11EventThread::run(const std::shared_ptr<Shared>& shared, std::string displayName, Setup setup,
                         OnEvents onEvents, const std::function<void()>& noDisplay) {
    auto connection = X11Connection::open(displayName);
    if (!connection) {
        noDisplay();
        return;
    }
    if (!setup(*connection)) return;
    Display* display = connection->display();
    XFlush(display);
    const int xfd = ConnectionNumber(display);
    std::vector<XEvent> batch;
    while (!shared->stopping.load() && !connection->lost()) {
        batch.clear();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            batch.push_back(event);
        }
        if (!batch.empty()) onEvents(*connection, batch);
        // The callback may have destroyed the object or asked for the stop, so the flag is checked
        // before sleeping without a time limit.
        if (shared->stopping.load()) break;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {shared->wakeFd, POLLIN, 0}};
        // An interrupting signal is no reason to end: revents are still 0, and the loop starts
        // over.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
    }
}

}  // namespace kestrune
