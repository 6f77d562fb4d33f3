/*
 * Checks which steps of a pairing reset run, and in what order. Recorder fills the four callbacks
 * of the action, and each appends to one shared list, so a single comparison covers both the order
 * and the steps left out. One test varies the answer to the confirmation and the key that comes
 * back; the other takes the confirmation callback away.
 */
#include "core/App/ResetPairingAction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

struct Recorder {
    std::vector<std::string> events;

    // The callbacks keep a pointer to this recorder, so it must outlive the action it returns. The
    // answer and the key are copied into them.
    ResetPairingAction action(bool confirmed, std::optional<std::vector<std::uint8_t>> key) {
        ResetPairingAction reset;
        reset.confirm = [this, confirmed] {
            events.push_back("confirm");
            return confirmed;
        };
        reset.reset = [this, key] {
            events.push_back("reset");
            return key;
        };
        reset.trace = [this](std::string_view line) { events.push_back("trace " + std::string(line)); };
        reset.openPairing = [this] { events.push_back("open pairing"); };
        return reset;
    }
};

TEST(ResetPairingAction, RunsConfirmResetLogAndOpenInThatOrder) {
    struct Case {
        const char* name;
        bool confirmed;
        std::optional<std::vector<std::uint8_t>> key;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"cancel changes nothing and logs nothing", false, std::vector<std::uint8_t>(32), {"confirm"}},
        {"a new key is logged by its length and the pairing window opens",
         true,
         std::vector<std::uint8_t>(32),
         {"confirm", "reset", "trace reset pairing: new secret (32B)", "open pairing"}},
        {"no key: only the failure line", true, std::nullopt, {"confirm", "reset", "trace reset pairing: FAILED"}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        recorder.action(c.confirmed, c.key).run();
        EXPECT_EQ(recorder.events, c.events) << c.name;
    }
}

TEST(ResetPairingAction, WithoutAConfirmationStepNothingIsReset) {
    Recorder recorder;
    ResetPairingAction reset = recorder.action(true, std::vector<std::uint8_t>(32));
    // A missing callback counts as a refusal, not as consent: run() ends before the reset.
    reset.confirm = nullptr;
    reset.run();
    EXPECT_TRUE(recorder.events.empty());
}

}  // namespace
}  // namespace kestrune
