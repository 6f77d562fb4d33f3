// The access wiring over a real access controller on its own queue, with a recording panel on a
// stand-in main queue.
#include "core/App/AccessWiring.h"

#include "core/Access/AccessController.h"
#include "core/Session/Session.h"
#include "tests/fixtures/fakes/FakeApprovalPanel.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"
#include "tests/fixtures/fakes/FakeSharingServer.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeApprovalPanel;
using testing::FakeSharingServer;
using testing::MemorySettingsStore;
using testing::RecordingChannel;

using Journal = std::vector<std::string>;

// Runs the path of an approval request from end to end: a phone is admitted on the server queue,
// the request crosses to the main queue where the panel shows it, and the click travels back to
// the controller. The controller lives on the server queue, the model and panel on the main one,
// and tests must touch each on its own queue. Call wire() first, then hello(), and settle() before
// checking that something did or did not happen. What the queues write for the tests to read is
// kept under the fixture's mutex.
class MemoryDeviceStore final : public PairedDeviceStoring {
public:
    // Starts with no paired device and keeps none, so a phone here always has to ask for approval.
    PairedDeviceList load() override { return {}; }
    void save(const PairedDeviceList&) override {}
};

const std::string phoneId = "wired-phone-00000000001";

// The admit callback holds a reference to this object, so it must stay alive until the controller
// has finished with the request.
struct Phone {
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::shared_ptr<Session> session = std::make_shared<Session>(channel);
    int approvedCalls = 0;

    // Session states without an approval field are left out, so the list holds just the approval
    // steps in the order they were sent.
    std::vector<std::string> approvals() {
        std::vector<std::string> out;
        for (const auto& state : channel->messagesOf<msg::SessionState>())
            if (state.approval) out.push_back(*state.approval);
        return out;
    }
};

class AccessWiringTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Each object is released on the queue that uses it, and sync first lets the tasks queued
        // before it finish. The main queue's objects go before the controller.
        main.sync([this] {
            panel.reset();
            model.reset();
        });
        serverQueue.sync([this] { access.reset(); });
    }

    void wire(double timeout = 120, bool withPanel = true) {
        AccessController::Options options;
        options.store = std::make_shared<MemoryDeviceStore>();
        options.psk = [] { return std::optional(std::vector<uint8_t>(32, 7)); };
        options.approvalTimeout = timeout;
        options.makeNonce = [] { return std::string("sLGys7S1tre4ubq7vL2-vw"); };
        // Counts under the mutex and wakes waitClosed, which runs on the test's own thread.
        options.closer = [this](const std::shared_ptr<Session>&) {
            std::lock_guard lock(mutex);
            ++closes;
            changed.notify_all();
        };
        access = AccessController::create(serverQueue, options);
        PostToMain post = [this](std::function<void()> task) { main.post(std::move(task)); };
        AccessWiring::MakePanel makePanel;
        // Without a factory makePanel stays empty, and wire then returns no panel.
        if (withPanel)
            makePanel = [this](ApprovalDecision decide) {
                // Keeps a typed pointer to the same object wire returns as panel, so tests can
                // click it and read its journal.
                fake = std::make_shared<FakeApprovalPanel>(std::move(decide));
                return fake;
            };
        // Wiring happens on the main queue, as model and panel belong there; sync keeps the
        // captured references valid and has everything ready when wire() returns.
        main.sync([&] {
            model = std::make_shared<AccessModel>(defaults);
            panel = AccessWiring::wire(access, server, model, makePanel, post, [this](std::string_view line) {
                std::lock_guard lock(mutex);
                lines.emplace_back(line);
            });
        });
    }

    void hello(Phone& phone, std::optional<std::string> deviceId = phoneId,
               std::optional<std::string> nonce = std::string("oKGio6SlpqeoqaqrrK2urw")) {
        // When hello returns, admit has run, but the panel may not be up yet because showing it is
        // a separate task on the main queue. Tests therefore wait with shows().
        serverQueue.sync([&] {
            access->admit(phone.session, PeerHello{"Pixel", deviceId, nonce}, [&phone] { ++phone.approvedCalls; });
        });
    }
    // Everything the controller and the main queue had to do so far is done.
    void settle() {
        // Each sync drains only what was queued before it, so the order follows the work. A click
        // queues the decision for the controller, whose result is posted to the main queue, and
        // whatever that sends back is caught by the last sync.
        serverQueue.sync([] {});
        main.sync([] {});
        serverQueue.sync([] {});
    }
    bool shows(int64_t id) {
        // Looks at the last entry only, so it is true while this request is the one showing. The
        // empty check guards back().
        return fake->waitFor([&](const Journal& j) { return !j.empty() && j.back() == "show " + std::to_string(id); });
    }
    bool waitClosed() {
        std::unique_lock lock(mutex);
        // The predicate also covers a close that came before the wait began, and the time limit
        // turns a missing close into a failure and not a hang.
        return changed.wait_for(lock, 10s, [&] { return closes > 0; });
    }
    Journal log() {
        // Returns a copy made under the lock, since the queues may still be adding lines.
        std::lock_guard lock(mutex);
        return lines;
    }

    SerialQueue serverQueue{"com.kestrune.server"};
    SerialQueue main{"main"};
    std::shared_ptr<MemorySettingsStore> defaults = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<FakeSharingServer> server = std::make_shared<FakeSharingServer>();
    std::shared_ptr<AccessController> access;
    std::shared_ptr<AccessModel> model;
    std::shared_ptr<ApprovalPresenting> panel;
    std::shared_ptr<FakeApprovalPanel> fake;
    std::mutex mutex;
    std::condition_variable changed;
    int closes = 0;
    Journal lines;
};

TEST_F(AccessWiringTest, ARequestIsLoggedShownAndTheUsersAllowAdmitsThePhone) {
    wire();
    EXPECT_EQ(panel, fake);
    Phone phone;
    hello(phone);
    ASSERT_TRUE(shows(1));
    ASSERT_EQ(fake->requests().size(), 1u);
    EXPECT_TRUE(fake->requests()[0].code.has_value());
    // The click has to come from the main queue, where the panel lives.
    main.sync([&] { fake->click(true); });
    settle();
    EXPECT_EQ(phone.approvals(), (Journal{"pending", "approved"}));
    EXPECT_EQ(phone.approvedCalls, 1);
    EXPECT_EQ(log(), (Journal{"approval 1 requested (code shown: true)", "approval 1: allowed"}));
    EXPECT_EQ(fake->journal(), (Journal{"show 1", "close"}));
    // The new phone reached the model on the main queue.
    main.sync([&] {
        // Read on the main queue because that is where the model is updated.
        ASSERT_EQ(model->devices().size(), 1u);
        EXPECT_EQ(model->devices()[0].name, "Pixel");
    });
}

TEST_F(AccessWiringTest, DenyIsLoggedAndRefusesThePhone) {
    wire();
    Phone phone;
    // Without a nonce no code can be shown, which the request and the log line both reflect.
    hello(phone, phoneId, std::nullopt);
    ASSERT_TRUE(shows(1));
    EXPECT_FALSE(fake->requests()[0].code.has_value());
    main.sync([&] { fake->click(false); });
    settle();
    EXPECT_EQ(phone.approvals(), (Journal{"pending", "denied"}));
    EXPECT_EQ(phone.approvedCalls, 0);
    EXPECT_EQ(log(), (Journal{"approval 1 requested (code shown: false)", "approval 1: denied"}));
}

TEST_F(AccessWiringTest, ARequestThatTimesOutClosesItsPanelWithoutADecision) {
    wire(0.2);
    Phone phone;
    hello(phone);
    ASSERT_TRUE(shows(1));
    // The journal already holds "show 1" at this point, so back() has an entry to read.
    ASSERT_TRUE(fake->waitFor([](const Journal& j) { return j.back() == "close"; }));
    settle();
    EXPECT_EQ(phone.approvals(), (Journal{"pending", "denied"}));
    // The phone hears "denied", yet no decision line is logged, because only a user's click writes
    // one.
    EXPECT_EQ(log(), (Journal{"approval 1 requested (code shown: true)"}));
    // A click that comes too late changes nothing.
    main.sync([&] { fake->click(true); });
    settle();
    EXPECT_EQ(phone.approvals(), (Journal{"pending", "denied"}));
    EXPECT_EQ(phone.approvedCalls, 0);
}

TEST_F(AccessWiringTest, ANewerRequestClosesTheOlderPanelThenShowsItself) {
    wire();
    Phone first;
    Phone second;
    hello(first);
    ASSERT_TRUE(shows(1));
    hello(second);
    ASSERT_TRUE(shows(2));
    // The close must come before the new show; the other way round it would take down the newer
    // panel. The first phone stays at "pending", as the click answers request 2 only.
    EXPECT_EQ(fake->journal(), (Journal{"show 1", "close", "show 2"}));
    main.sync([&] { fake->click(true); });
    settle();
    EXPECT_EQ(first.approvals(), (Journal{"pending"}));
    EXPECT_EQ(second.approvals(), (Journal{"pending", "approved"}));
}

TEST_F(AccessWiringTest, ACancellationForAnotherRequestLeavesThePanelAlone) {
    wire();
    Phone phone;
    hello(phone);
    ASSERT_TRUE(shows(1));
    // Request 1 is showing, so cancelling 7 must not match. Without comparing ids, a late
    // cancellation could close a newer request's panel.
    serverQueue.sync([&] { access->onApprovalCancelled(7); });
    settle();
    EXPECT_EQ(fake->journal(), (Journal{"show 1"}));
    main.sync([&] { EXPECT_EQ(fake->requestId(), 1); });
}

TEST_F(AccessWiringTest, WithoutAPanelARequestIsDeniedAtTheTimeoutAndNeverAllowed) {
    wire(0.2, false);
    EXPECT_EQ(panel, nullptr);
    Phone phone;
    hello(phone);
    // The timeout's refusal closes the phone; it is the only decision the phone ever gets.
    ASSERT_TRUE(waitClosed());
    settle();
    EXPECT_EQ(phone.approvals(), (Journal{"pending", "denied"}));
    EXPECT_EQ(phone.approvedCalls, 0);
    // "code shown: true" is logged although no panel exists, so it describes the request and not
    // what was on screen.
    EXPECT_EQ(log(), (Journal{"approval 1 requested (code shown: true)"}));
}

TEST_F(AccessWiringTest, AttachHandsTheServerTheSavedSwitches) {
    // Saved before wire(), because the model reads its switches when wire() builds it.
    defaults->setBool(SharingSettingsStore::allowControlKey, false);
    wire();
    EXPECT_EQ(server->calls(), (Journal{"setAllowControl false", "setKeepAwake true"}));
}

}  // namespace
}  // namespace kestrune
