#pragma once

#include "core/Input/HeldInput.h"
#include "platform/Storage/SettingsStore.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kestrune {

class SerialQueue;

// What recovery needs of the input controller.
class HeldInputReleasing {
public:
    virtual ~HeldInputReleasing() = default;
    // Whether input events may be posted at all.
    virtual bool isTrusted() const = 0;
    // Releases everything in the record: modifiers, then keys, then buttons.
    virtual void releaseHeld(const HeldInput& held) = 0;
};

// Keeps the record of held input in the user's settings while it changes, so that the next start can
// release what an unclean exit left pressed.
class RecoveryService {
public:
    struct RecoveryOutcome {
        std::string note;  // for the log
        bool posted = false;
        bool operator==(const RecoveryOutcome&) const = default;
    };

    RecoveryService(std::shared_ptr<HeldInputReleasing> input, std::shared_ptr<SettingsStore> defaults,
                    std::string key);
    // Stores what persistSoon was handed before going away.
    ~RecoveryService();
    RecoveryService(const RecoveryService&) = delete;
    RecoveryService& operator=(const RecoveryService&) = delete;

    // Stores the record, or removes the key when nothing is held. Safe from any thread; calls never
    // interleave.
    void persist(const HeldInput& held);
    // The same for a numbered change of the record: a change older than one already stored (a report
    // that arrived late) is dropped, so the stored record is always the newest.
    void persist(const HeldInput& held, uint64_t sequence);
    // The same, stored a moment later on the service's own queue, for the controller's reports: the
    // threads that post input never wait for the settings file. Changes that arrive while a write is
    // under way are merged, and only the newest of them is written next.
    void persistSoon(const HeldInput& held, uint64_t sequence);
    // Waits until every change handed to persistSoon so far is stored. Not from the service's queue.
    void flush();

    // Releases what the previous run left held, if anything, and removes the record. Nothing when no
    // record is stored, it cannot be read, or it holds nothing.
    std::optional<RecoveryOutcome> repairIfNeeded();

private:
    void store(const HeldInput& held);  // under mutex_
    void writePending();                 // on queue_

    std::shared_ptr<HeldInputReleasing> input_;
    std::shared_ptr<SettingsStore> defaults_;
    std::string key_;
    std::mutex mutex_;
    std::optional<uint64_t> lastSequence_;

    std::mutex pendingMutex_;  // pending_, writeScheduled_
    std::optional<std::pair<HeldInput, uint64_t>> pending_;
    bool writeScheduled_ = false;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace kestrune
