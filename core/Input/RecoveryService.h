#pragma once

#include "core/Input/HeldInput.h"
#include "platform/Storage/SettingsStore.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune {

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

    // Stores the record, or removes the key when nothing is held. Safe from any thread; calls never
    // interleave.
    void persist(const HeldInput& held);
    // The same for a numbered change of the record: a change older than one already stored (a report
    // that arrived late) is dropped, so the stored record is always the newest.
    void persist(const HeldInput& held, uint64_t sequence);

    // Releases what the previous run left held, if anything, and removes the record. Nothing when no
    // record is stored, it cannot be read, or it holds nothing.
    std::optional<RecoveryOutcome> repairIfNeeded();

private:
    void store(const HeldInput& held);  // under mutex_

    std::shared_ptr<HeldInputReleasing> input_;
    std::shared_ptr<SettingsStore> defaults_;
    std::string key_;
    std::mutex mutex_;
    std::optional<uint64_t> lastSequence_;
};

}  // namespace kestrune
