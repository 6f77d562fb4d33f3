#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

namespace kestrune {

// One PulseAudio client connection on its own threaded mainloop (also works with PipeWire's pulse
// server). Everything that touches the context or its streams runs with the mainloop locked: either
// inside a PulseConnection::Lock or in a pulse callback. Callbacks run on the mainloop thread.
class PulseConnection {
public:
    explicit PulseConnection(std::string clientName);
    ~PulseConnection();  // disconnect(); never call it from a pulse callback

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Starts the mainloop and connects to the server of the environment (PULSE_SERVER or the user's
    // default), never spawning one. Throws std::runtime_error with the server's error text.
    void connect(double timeoutSeconds);
    // Closes the connection and stops the mainloop thread. Safe more than once.
    void disconnect();

    bool connected() const { return context_ != nullptr; }
    pa_context* context() const { return context_; }
    pa_threaded_mainloop* mainloop() const { return mainloop_; }

    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
            if (mainloop_) pa_threaded_mainloop_lock(mainloop_);
        }
        ~Lock() {
            if (mainloop_) pa_threaded_mainloop_unlock(mainloop_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // With the lock held: waits until done() is true. Returns false when the context fails or the
    // timeout passes first. Whatever done() watches must call signal() when it changes.
    bool waitUntil(const std::function<bool()>& done, double timeoutSeconds);
    // With the lock held: waits for the operation to finish and unrefs it. False on failure or timeout
    // (the operation is then cancelled).
    bool await(pa_operation* operation, double timeoutSeconds);
    // Wakes waiters; from a callback or with the lock held.
    void signal();
    // The text of the context's last error.
    std::string lastError() const;

    // The state callback signals; callers that install their own on streams should signal as well.
    static void signalCallback(void* userdata);

private:
    std::string clientName_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace kestrune
