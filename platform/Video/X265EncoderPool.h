#pragma once

#include "platform/Runtime/HostClock.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrune {

class SerialQueue;
class X265Session;
struct X265SessionKey;

// Opened libx265 encoders kept between streams. Every libx265 open costs tens of milliseconds and leaves
// some memory behind that its close does not return, and a phone reconnects, restarts its stream and
// changes its bitrate with the same few settings again and again. An encoder whose stream ended is
// parked here; the next stream or bitrate change that wants the very same settings takes it instead
// of opening another (and starts it with an IDR picture that carries fresh parameter sets).
//
// Holds at most `capacity` idle encoders, closing the longest parked first; an encoder parked for
// `idleSeconds` is closed on the pool's own queue, so an idle host returns to its idle footprint.
// Thread-safe; encoders hand themselves back from their owners' threads.
class X265EncoderPool : public std::enable_shared_from_this<X265EncoderPool> {
public:
    struct Limits {
        std::size_t capacity = 3;
        double idleSeconds = 30;
    };

    static std::shared_ptr<X265EncoderPool> create(Limits limits, Clock clock = monotonicSeconds);
    ~X265EncoderPool();
    X265EncoderPool(const X265EncoderPool&) = delete;
    X265EncoderPool& operator=(const X265EncoderPool&) = delete;

    // An idle encoder opened with exactly this key, or nullptr.
    std::unique_ptr<X265Session> take(const X265SessionKey& key);
    // Parks an encoder whose stream ended.
    void give(std::unique_ptr<X265Session> session);

    std::size_t idleCount() const;
    // How many encoders were taken from the pool instead of being opened.
    std::size_t reused() const;

private:
    struct Parked {
        std::unique_ptr<X265Session> session;
        double parkedAt = 0;
    };

    X265EncoderPool(Limits limits, Clock clock);
    void closeExpired();

    const Limits limits_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::vector<Parked> idle_;  // oldest first
    std::size_t reused_ = 0;
    std::unique_ptr<SerialQueue> queue_;  // made with the first parked encoder
};

}  // namespace kestrune
