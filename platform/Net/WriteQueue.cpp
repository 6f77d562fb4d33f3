/*
 * Holds outgoing messages from push until their bytes are written, and tracks each completion on
 * the way. A message goes from queue_ to current_, is handed out in slices by next, and its
 * completion then passes through encrypted_ and writing_. The mutex guards the queue, its byte
 * counts and the flags; current_, encrypted_ and writing_ are used without it, so the calls
 * touching them must not run concurrently. Completions are returned to the caller, not run here,
 * so none executes under the lock.
 */
#include "platform/Net/WriteQueue.h"

#include <algorithm>

namespace kestrune {

WriteQueue::Admission WriteQueue::push(OutgoingMessage message, WriteClass writeClass, Completion completion) {
    const std::size_t size = message.size();
    Admission admission;
    std::lock_guard lock(mutex_);
    if (!accepting_) {
        admission.dropped.push_back(std::move(completion));
    } else {
        // Control makes room by evicting the oldest media first. With a limit of 100, 90 queued
        // and 20 incoming, evicting a 15-byte media message leaves 75, and 95 fits.
        if (writeClass == WriteClass::control) dropMedia(size, admission.dropped);
        const bool fits = queuedBytes_ + size <= limits_.queueBytes &&
                          (writeClass == WriteClass::control || queuedMediaBytes_ + size <= limits_.mediaQueueBytes);
        if (fits) {
            queue_.push_back({std::move(message), writeClass, std::move(completion)});
            queuedBytes_ += size;
            if (writeClass == WriteClass::media) queuedMediaBytes_ += size;
        } else {
            if (writeClass == WriteClass::control) {
                admission.overflow = true;
                // Control that still does not fit ends admission for good, whereas media that does
                // not fit is merely dropped.
                accepting_ = false;
            }
            admission.dropped.push_back(std::move(completion));
        }
    }
    // At most one wake is outstanding, however many pushes come before woken().
    if (!admission.overflow && !queue_.empty() && !wakePending_) {
        wakePending_ = true;
        admission.wake = true;
    }
    return admission;
}

void WriteQueue::dropMedia(std::optional<std::size_t> incoming, Completions& dropped) {
    for (auto it = queue_.begin(); it != queue_.end();) {
        // Without an incoming size, as from stop(), the loop removes all queued media.
        if (incoming && queuedBytes_ + *incoming <= limits_.queueBytes) return;
        if (it->writeClass == WriteClass::media) {
            removeQueued(it->message.size(), it->writeClass);
            dropped.push_back(std::move(it->completion));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
}

void WriteQueue::removeQueued(std::size_t size, WriteClass writeClass) {
    queuedBytes_ -= size;
    if (writeClass == WriteClass::media) queuedMediaBytes_ -= size;
}

// Call before draining the queue: a push arriving between the drain and this reset would get no
// wake.
void WriteQueue::woken() {
    std::lock_guard lock(mutex_);
    wakePending_ = false;
}

WriteQueue::Slice WriteQueue::next(std::size_t maxLength) {
    if (!current_) {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return {};
        // The current message no longer counts against the limits, and dropMedia cannot remove it
        // half sent.
        removeQueued(queue_.front().message.size(), queue_.front().writeClass);
        current_ = std::move(queue_.front());
        queue_.pop_front();
        currentOffset_ = 0;
    }
    const std::size_t left = current_->message.size() - currentOffset_;
    // The offset advances only in encrypted(), so asking again repeats the same bytes. A
    // 40000-byte message with maxLength 16384 yields 16384, 16384 and 7232.
    return {&current_->message, currentOffset_, std::min(left, maxLength)};
}

void WriteQueue::encrypted(const Slice& slice) {
    if (!current_ || slice.message != &current_->message) return;
    currentOffset_ += slice.length;
    if (currentOffset_ < current_->message.size()) return;
    encrypted_.push_back(std::move(current_->completion));
    current_.reset();
}

void WriteQueue::writing() {
    // Replaces the previous batch, so written() must have collected it first.
    writing_ = std::move(encrypted_);
    encrypted_.clear();
}

WriteQueue::Completions WriteQueue::written() {
    Completions done = std::move(writing_);
    writing_.clear();
    return done;
}

WriteQueue::Completions WriteQueue::takeEncrypted() {
    Completions done = std::move(encrypted_);
    encrypted_.clear();
    return done;
}

bool WriteQueue::nothingToEncrypt() {
    if (current_) return false;
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

// Queued control messages and the current message, even if media, remain to be sent.
WriteQueue::Completions WriteQueue::stop() {
    Completions dropped;
    std::lock_guard lock(mutex_);
    accepting_ = false;
    dropMedia(std::nullopt, dropped);
    return dropped;
}

WriteQueue::Completions WriteQueue::abandon() {
    // Gathers completions oldest first: being written, encrypted, current, then queued.
    Completions all = std::move(writing_);
    writing_.clear();
    for (auto& completion : encrypted_) all.push_back(std::move(completion));
    encrypted_.clear();
    if (current_) {
        all.push_back(std::move(current_->completion));
        current_.reset();
    }
    std::lock_guard lock(mutex_);
    accepting_ = false;
    for (auto& pending : queue_) all.push_back(std::move(pending.completion));
    queue_.clear();
    queuedBytes_ = 0;
    queuedMediaBytes_ = 0;
    return all;
}

}  // namespace kestrune
