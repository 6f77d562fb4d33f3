/*
 * Runs one PulseAudio context on its own mainloop thread and turns the library's callbacks into
 * calls that block with a timeout. connect() starts the thread and waits for the context to
 * settle. After that a caller takes the Lock, starts an operation and hands it to await(), which
 * sleeps in waitUntil() until a callback signals. The sleep gives up the mainloop lock, so
 * callbacks can run and change what the condition reads. disconnect() undoes it all and leaves the
 * object ready for another connect().
 */
#include "platform/linux/Pulse/PulseConnection.h"

#include <stdexcept>

namespace kestrune {

namespace {

struct Deadline {
    PulseConnection* connection;
    bool passed = false;
};

// Runs on the mainloop thread. The flag is set before the signal, so the woken waiter can tell
// that its time is up.
void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    deadline->connection->signal();
}

void contextStateChanged(pa_context*, void* userdata) { PulseConnection::signalCallback(userdata); }

}  // namespace

PulseConnection::PulseConnection(std::string clientName) : clientName_(std::move(clientName)) {}

PulseConnection::~PulseConnection() { disconnect(); }

void PulseConnection::signalCallback(void* userdata) {
    static_cast<PulseConnection*>(userdata)->signal();
}

void PulseConnection::signal() {
    if (mainloop_) pa_threaded_mainloop_signal(mainloop_, 0);
}

std::string PulseConnection::lastError() const {
    if (!context_) return "not connected";
    return pa_strerror(pa_context_errno(context_));
}

void PulseConnection::connect(double timeoutSeconds) {
    if (mainloop_) throw std::logic_error("PulseConnection: already connected");
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_) throw std::runtime_error("cannot create the PulseAudio mainloop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName_.c_str());
    if (!context_) {
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
        throw std::runtime_error("cannot create the PulseAudio context");
    }
    pa_context_set_state_callback(context_, contextStateChanged, this);
    // No other thread touches the context before this call succeeds, so the set-up above needs no
    // lock.
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
        throw std::runtime_error("cannot start the PulseAudio mainloop");
    }

    // The error is carried out of the locked block, because disconnect() joins the mainloop thread
    // and must not run with the lock held.
    std::string error;
    {
        Lock lock(*this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = lastError();
        } else {
            bool settled = waitUntil(
                [this] {
                    auto state = pa_context_get_state(context_);
                    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                },
                timeoutSeconds);
            // A failed context ends the wait as well, so `settled` only tells a server error from
            // a timeout.
            auto state = pa_context_get_state(context_);
            if (state != PA_CONTEXT_READY) {
                error = settled ? lastError() : std::string("timed out");
            }
        }
    }
    if (!error.empty()) {
        disconnect();
        throw std::runtime_error(error);
    }
}

void PulseConnection::disconnect() {
    if (!mainloop_) return;
    {
        Lock lock(*this);
        if (context_) {
            // Disconnecting changes the state, so the callbacks go first and nothing calls back
            // into this object while it closes.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, double timeoutSeconds) {
    if (!mainloop_ || !context_) return false;
    if (done()) return true;

    // The timer keeps a pointer to this local, so it has to be freed before the function returns.
    Deadline deadline{this};
    pa_usec_t micros = timeoutSeconds > 0 ? static_cast<pa_usec_t>(timeoutSeconds * 1e6) : 0;
    pa_time_event* timer =
        pa_context_rttime_new(context_, pa_rtclock_now() + micros, deadlinePassed, &deadline);

    bool ok = false;
    for (;;) {
        // The condition is tested before the deadline: a result that arrives together with the
        // timeout still counts as success.
        if (done()) {
            ok = true;
            break;
        }
        if (deadline.passed || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
        pa_threaded_mainloop_wait(mainloop_);
    }
    if (timer) pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    return ok;
}

bool PulseConnection::await(pa_operation* operation, double timeoutSeconds) {
    if (!operation) return false;
    // Set with the lock held, so the change cannot slip by before the wait begins.
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* userdata) { signalCallback(userdata); }, this);
    bool finished = waitUntil(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
        timeoutSeconds);
    // A cancelled operation also leaves the running state, so having finished is not yet success.
    bool done = finished && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // The operation's own callback often writes to a local of the caller. Cancelling keeps it from
    // running once that local is gone.
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

}  // namespace kestrune
