#include "platform/Video/X265EncoderPool.h"

#include "platform/Runtime/SerialQueue.h"
#include "platform/Video/X265Session.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kestrune {

std::shared_ptr<X265EncoderPool> X265EncoderPool::create(Limits limits, Clock clock) {
    return std::shared_ptr<X265EncoderPool>(new X265EncoderPool(limits, clock ? std::move(clock) : monotonicSeconds));
}

X265EncoderPool::X265EncoderPool(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

X265EncoderPool::~X265EncoderPool() {
    // The expiry tasks hold the pool weakly; the last of them may be what ends it.
    SerialQueue::release(queue_);
    idle_.clear();
}

std::unique_ptr<X265Session> X265EncoderPool::take(const X265SessionKey& key) {
    std::lock_guard lock(mutex_);
    // The most recently parked match: its rate control has the freshest history.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->session->key() == key) {
            auto session = std::move(it->session);
            idle_.erase(std::next(it).base());
            ++reused_;
            return session;
        }
    }
    return nullptr;
}

void X265EncoderPool::give(std::unique_ptr<X265Session> session) {
    if (!session) return;
    std::vector<Parked> closing;
    {
        std::lock_guard lock(mutex_);
        if (limits_.capacity == 0) {
            closing.push_back(Parked{std::move(session), 0});
        } else {
            idle_.push_back(Parked{std::move(session), clock_()});
            while (idle_.size() > limits_.capacity) {
                closing.push_back(std::move(idle_.front()));
                idle_.erase(idle_.begin());
            }
            if (!queue_) queue_ = std::make_unique<SerialQueue>("x265-encoder-pool");
            std::weak_ptr<X265EncoderPool> weak = weak_from_this();
            queue_->after(limits_.idleSeconds, [weak] {
                if (auto self = weak.lock()) self->closeExpired();
            });
        }
    }
    // Closing joins the encoder's threads: outside the lock.
    closing.clear();
}

void X265EncoderPool::closeExpired() {
    std::vector<Parked> closing;
    {
        std::lock_guard lock(mutex_);
        const double now = clock_();
        auto expired = std::stable_partition(idle_.begin(), idle_.end(), [&](const Parked& parked) {
            // A millisecond of slack: the timer and the clock read the same monotonic time a moment apart.
            return now - parked.parkedAt + 0.001 >= limits_.idleSeconds;
        });
        std::move(idle_.begin(), expired, std::back_inserter(closing));
        idle_.erase(idle_.begin(), expired);
    }
    closing.clear();
}

std::size_t X265EncoderPool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

std::size_t X265EncoderPool::reused() const {
    std::lock_guard lock(mutex_);
    return reused_;
}

}  // namespace kestrune
