/*
 * Mirrors the held-input record into the settings store and, on repair, reads it back to release
 * what it names. Changes from persistSoon wait in one pending slot, which a task on the queue
 * empties through the numbered persist. The slot and the store have separate mutexes that are
 * never held together, so handing over a change does not wait for a write.
 */
#include "core/Input/RecoveryService.h"

#include "platform/Runtime/SerialQueue.h"

namespace kestrune {

RecoveryService::RecoveryService(std::shared_ptr<HeldInputReleasing> input, std::shared_ptr<SettingsStore> defaults,
                                 std::string key)
    : input_(std::move(input)),
      defaults_(std::move(defaults)),
      key_(std::move(key)),
      queue_(std::make_unique<SerialQueue>("com.kestrune.input.recovery")) {}

RecoveryService::~RecoveryService() {
    // Its tasks never own the service, so this never runs on the queue: the last change is written.
    flush();
    SerialQueue::release(queue_);
}

void RecoveryService::persist(const HeldInput& held) {
    std::lock_guard lock(mutex_);
    store(held);
}

void RecoveryService::persist(const HeldInput& held, uint64_t sequence) {
    std::lock_guard lock(mutex_);
    // After 7 is stored, a late 6 or a second 7 is dropped; the unnumbered persist neither checks
    // nor moves this mark.
    if (lastSequence_ && sequence <= *lastSequence_) return;
    lastSequence_ = sequence;
    store(held);
}

void RecoveryService::persistSoon(const HeldInput& held, uint64_t sequence) {
    {
        std::lock_guard lock(pendingMutex_);
        if (pending_ && pending_->second >= sequence) return;  // a newer change is already waiting
        pending_.emplace(held, sequence);
        if (writeScheduled_) return;
        writeScheduled_ = true;
    }
    queue_->post([this] { writePending(); });
}

void RecoveryService::writePending() {
    std::optional<std::pair<HeldInput, uint64_t>> next;
    {
        std::lock_guard lock(pendingMutex_);
        next = std::exchange(pending_, std::nullopt);
        // Cleared under the same lock that empties the slot, so a change arriving after this posts
        // a new task.
        writeScheduled_ = false;
    }
    if (next) persist(next->first, next->second);
}

void RecoveryService::flush() {
    // The queue runs its tasks in order, so the empty one finishes only after earlier writes;
    // waiting from the queue itself would block forever.
    if (queue_ && !queue_->isCurrent()) queue_->sync([] {});
}

void RecoveryService::store(const HeldInput& held) {
    if (held.isEmpty())
        defaults_->removeValue(key_);
    else
        defaults_->setData(key_, held.toJson());
}

std::optional<RecoveryService::RecoveryOutcome> RecoveryService::repairIfNeeded() {
    HeldInput held;
    {
        std::lock_guard lock(mutex_);
        auto data = defaults_->data(key_);
        if (!data) return std::nullopt;
        auto decoded = HeldInput::fromJson(*data);
        if (!decoded || decoded->isEmpty()) return std::nullopt;
        held = std::move(*decoded);
        // Removed before anything is released, and the lock ends here so that a persist made from
        // within releaseHeld can take mutex_.
        defaults_->removeValue(key_);
    }
    std::string summary = std::to_string(held.buttons.size()) + " button(s), " + std::to_string(held.keys.size()) +
                          " key(s), " + std::to_string(held.modifiers.size()) + " modifier(s)";
    std::string note = "an unclean exit left input held (" + summary + "); ";
    if (input_ && input_->isTrusted()) {
        input_->releaseHeld(held);
        return RecoveryOutcome{note + "release events posted", true};
    }
    return RecoveryOutcome{note + "input events cannot be posted on this desktop, so nothing was posted", false};
}

}  // namespace kestrune
