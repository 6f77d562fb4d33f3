// The access side of the application over the real session server on loopback, driven by the test
// peer: requests reach the approval panel with the code the phone shows, the user's answers reach the
// phone, a phone that leaves withdraws its request, and the sharing rows revoke and switch control.
#include "core/Access/AccessController.h"
#include "core/App/AccessWiring.h"
#include "core/App/SessionServerSharing.h"
#include "core/App/SharingLaunch.h"
#include "core/App/SharingMenuSection.h"
#include "core/Pairing/KeychainStore.h"
#include "core/Pairing/Pairing.h"
#include "core/Server/SessionServer.h"
#include "platform/Net/PskTlsServer.h"
#include "platform/Storage/FileKeychain.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/fakes/FakeApprovalPanel.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"
#include "tests/fixtures/peer/PeerVerificationCode.h"
#include "tests/fixtures/peer/TestPeer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeApprovalPanel;
using Journal = std::vector<std::string>;

// Used as the default for each hello, so a second connection comes from the same phone.
const std::string phoneId = "access-e2e-phone-000001";

// Runs the server and the sharing model in one process, with the test thread playing both the user
// and the phone. The model, the panel and clicks on it are handled on the main queue, entered
// through main.sync, while the server is stopped on its own queue. The mutex guards port, which
// the state callback writes while SetUp waits for it.
class AccessE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        auto keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
        desktop = std::make_shared<testing::FakeDesktopEnvironment>();
        desktop->pieces.settings = settings;
        desktop->pieces.keychain = keychain;
        desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
        desktop->pieces.hostName = "testhost";
        desktop->pieces.osVersion = "Test OS 1";
        SessionServer::Options options;
        // Port 0 lets the system choose a free port, which the state callback then reports.
        options.port = 0;
        server = SessionServer::create(desktop, options, SessionServer::Features{});
        // Set before sharing starts, so the running state with the port can't be missed.
        server->onState = [this](const SessionServer::ServerState& state) {
            std::lock_guard lock(mutex);
            if (state.kind == SessionServer::ServerState::Kind::running) port = state.port;
            changed.notify_all();
        };
        sharing = std::make_shared<SessionServerSharing>(server);
        PostToMain post = [this](std::function<void()> task) { main.post(std::move(task)); };
        // The model and the panel are built on the queue that later uses them, and the sync makes
        // sure wiring is finished before the server starts.
        main.sync([&] {
            model = std::make_shared<AccessModel>(settings);
            panel = AccessWiring::wire(
                server->access(), sharing, model,
                [this](ApprovalDecision decide) {
                    // The fixture keeps its own reference to the panel, so tests can read its
                    // journal and click in place of the user.
                    fake = std::make_shared<FakeApprovalPanel>(std::move(decide));
                    return fake;
                },
                post, [](std::string_view) {});
        });
        auto started = sharing->start();
        ASSERT_TRUE(started);
        // The phones connect with this same key, and the expected verification code is computed
        // from it.
        key = *started;
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [this] { return port != 0; }));
    }
    void TearDown() override {
        // The callback captures the fixture, so it is removed on the server's queue, and the sync
        // returns only once that is done.
        server->queue().sync([this] {
            server->stop();
            server->onState = nullptr;
        });
        // Released on the main queue, so no task there is using them at that moment.
        main.sync([this] {
            panel.reset();
            model.reset();
        });
    }

    struct Phone {
        std::unique_ptr<TestPeer> peer;
        std::string phoneNonce = testing::peerNonce();
        std::string macNonce;
    };
    // Connects and says hello as a new phone; returns once the phone was told to wait.
    Phone hello(const std::string& deviceId = phoneId) {
        // A failed step is recorded with EXPECT because ASSERT can't be used in a function that
        // returns a value. Callers therefore get a Phone even then, with macNonce left empty if no
        // nonce came.
        Phone phone;
        TestPeerOptions options;
        options.port = port;
        options.key = key;
        phone.peer = TestPeer::connect(options);
        msg::Hello hello;
        hello.app = "test";
        hello.version = 1;
        hello.device = "Pixel";
        hello.deviceId = deviceId;
        hello.verifyNonce = phone.phoneNonce;
        phone.peer->send(hello);
        EXPECT_TRUE(phone.peer->next<msg::Welcome>(5));
        // The order matters: the welcome comes first, then the state that says the request is
        // pending and carries the other half of the nonce pair.
        auto pending = phone.peer->next<msg::SessionState>(5);
        EXPECT_TRUE(pending && pending->approval == "pending");
        if (pending && pending->verifyNonce) phone.macNonce = *pending->verifyNonce;
        return phone;
    }
    static bool waitApproval(TestPeer& peer, const std::string& approval) {
        // States with another approval are read and dropped, so a later call can't find them
        // again. The time limit applies to each message, not to the whole wait.
        while (auto state = peer.next<msg::SessionState>(5))
            if (state->approval == approval) return true;
        return false;
    }
    bool panelShows(int64_t id) {
        // Only the newest journal entry counts, so a request that was shown and then closed does
        // not match.
        return fake->waitFor([&](const Journal& j) { return !j.empty() && j.back() == "show " + std::to_string(id); });
    }
    std::vector<PairedDevice> modelDevices() {
        std::vector<PairedDevice> devices;
        // The list is copied on the main queue, so the test thread can examine it while the model
        // goes on changing.
        main.sync([&] { devices = model->devices(); });
        return devices;
    }
    // Polls the model for about 5 s, in 250 rounds of 20 ms. Model changes don't signal the
    // condition variable, so the timeout sets the pace. The predicate runs before the lock is
    // taken, so the mutex is not held while waiting for the main queue.
    template <typename Pred>
    bool waitModel(Pred pred) {
        for (int i = 0; i < 250; ++i) {
            if (pred(modelDevices())) return true;
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 20ms);
        }
        return false;
    }

    // Declared first and so destroyed last, after the fixture's references to the server and the
    // desktop with its keychain.
    testing::TempHome home;
    // Shared by the desktop and the model, so a choice made through the model can be read back
    // from here.
    std::shared_ptr<testing::MemorySettingsStore> settings = std::make_shared<testing::MemorySettingsStore>();
    std::shared_ptr<testing::FakeDesktopEnvironment> desktop;
    std::shared_ptr<SessionServer> server;
    std::shared_ptr<SessionServerSharing> sharing;
    std::vector<uint8_t> key;
    SerialQueue main{"main"};
    std::shared_ptr<AccessModel> model;
    std::shared_ptr<ApprovalPresenting> panel;
    std::shared_ptr<FakeApprovalPanel> fake;
    std::mutex mutex;
    std::condition_variable changed;
    // 0 means that the server has not reported a running listener yet.
    uint16_t port = 0;
};

TEST_F(AccessE2ETest, ThePanelShowsThePhonesCodeAndAllowThenRevokeReachThePhone) {
    auto phone = hello();
    ASSERT_TRUE(panelShows(1));
    auto shown = fake->requests().at(0);
    EXPECT_EQ(shown.deviceName, "Pixel");
    EXPECT_TRUE(shown.rememberable);
    // The peer's helper works out the code from the key, the device id and both nonces. A match
    // shows that the panel and the phone would display the same digits for this very connection.
    EXPECT_EQ(shown.code, testing::peerVerificationCode(key, phoneId, phone.phoneNonce, phone.macNonce));

    main.sync([&] { fake->click(true); });
    ASSERT_TRUE(waitApproval(*phone.peer, "approved"));
    // The phone's message and the model's update arrive separately, so seeing one does not prove
    // the other.
    ASSERT_TRUE(waitModel([](const std::vector<PairedDevice>& d) { return d.size() == 1; }));

    // Switching control off through the model reaches the admitted phone.
    main.sync([&] { SharingMenuSection::perform({SharingMenuSection::allowControl, {}, false}, *model, {}); });
    bool switchedOff = false;
    // States sent before the switch may still be queued, so they are passed over until one has
    // control off.
    while (auto state = phone.peer->next<msg::SessionState>(5))
        if (state->control == false) {
            switchedOff = true;
            break;
        }
    EXPECT_TRUE(switchedOff);
    // A new settings store over the same backing store shows that the choice was saved, not just
    // sent.
    EXPECT_FALSE(SharingSettingsStore(settings).load().allowControl);

    // Revoke from the paired phones menu, confirmed.
    std::string deviceKey = modelDevices().at(0).key;
    // The callback plays the user's answer to the confirmation, here yes.
    main.sync([&] {
        SharingMenuSection::perform({SharingMenuSection::revokePhone, deviceKey, false}, *model,
                                    [](const PairedDevice&) { return true; });
    });
    ASSERT_TRUE(waitApproval(*phone.peer, "revoked"));
    EXPECT_TRUE(phone.peer->waitClosed(5));
    // Waiting for the empty list makes sure the approval is gone before the phone returns.
    ASSERT_TRUE(waitModel([](const std::vector<PairedDevice>& d) { return d.empty(); }));

    // Its next connection asks again.
    auto again = hello();
    EXPECT_TRUE(panelShows(2));
}

TEST_F(AccessE2ETest, APhoneThatLeavesWithdrawsItsRequestWithoutADecision) {
    auto phone = hello();
    ASSERT_TRUE(panelShows(1));
    phone.peer->close();
    // back() needs no check for an empty journal, since "show 1" is already in it.
    ASSERT_TRUE(fake->waitFor([](const Journal& j) { return j.back() == "close"; }));
    // The exact journal shows that the panel was closed with nothing else in between, and the
    // empty model that leaving did not approve the phone.
    EXPECT_EQ(fake->journal(), (Journal{"show 1", "close"}));
    EXPECT_TRUE(modelDevices().empty());
}

TEST_F(AccessE2ETest, CancellingTheRevokeLeavesThePhoneApproved) {
    auto phone = hello();
    ASSERT_TRUE(panelShows(1));
    main.sync([&] { fake->click(true); });
    ASSERT_TRUE(waitApproval(*phone.peer, "approved"));
    ASSERT_TRUE(waitModel([](const std::vector<PairedDevice>& d) { return d.size() == 1; }));
    std::string deviceKey = modelDevices().at(0).key;
    // Here the user's answer is no, and perform has returned by the time the connection is
    // checked.
    main.sync([&] {
        SharingMenuSection::perform({SharingMenuSection::revokePhone, deviceKey, false}, *model,
                                    [](const PairedDevice&) { return false; });
    });
    // An answered ping proves that the connection is still served, which an open socket alone
    // would not.
    msg::Ping ping;
    ping.id = 9;
    ping.t = 1;
    phone.peer->send(ping);
    auto pong = phone.peer->next<msg::Pong>(5);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->id, 9);
    // Asks the server's own list, so the approval is confirmed beyond the model's copy.
    EXPECT_EQ(server->access()->devices().size(), 1u);
    EXPECT_FALSE(phone.peer->isClosed());
}

// With "Start Sharing When the App Opens" off, launch prepares the pairing secret and refreshes the link,
// but no listener runs.
TEST(SharingLaunchE2ETest, StartOnLaunchOffPreparesTheSecretWithoutAListener) {
    testing::TempHome home;
    auto settings = std::make_shared<testing::MemorySettingsStore>();
    // Set before launch, which reads it to decide whether to listen.
    settings->setBool(SharingSettingsStore::startOnLaunchKey, false);
    auto desktop = std::make_shared<testing::FakeDesktopEnvironment>();
    desktop->pieces.settings = settings;
    desktop->pieces.keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
    desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
    desktop->pieces.hostName = "testhost";
    SessionServer::Options options;
    options.port = 0;
    auto server = SessionServer::create(desktop, options, SessionServer::Features{});
    std::vector<std::string> states;
    server->onState = [&](const SessionServer::ServerState& state) { states.push_back(state.error); };
    SessionServerSharing sharing(server);
    SerialQueue main{"main"};
    // The refresh may run on the main queue, so the promise carries the link to the test thread.
    // It can be set once, so a second refresh would throw.
    std::promise<std::optional<std::string>> refreshed;
    std::vector<std::string> log;
    auto key = SharingLaunch::start(
        sharing, settings, [&](std::function<void()> task) { main.post(std::move(task)); },
        [&] { refreshed.set_value(server->pairingLink("127.0.0.1")); },
        [&](std::string_view line) { log.emplace_back(line); });
    ASSERT_TRUE(key);
    // The returned key must be the one kept in storage, or later launches would not match the
    // phone's link.
    EXPECT_EQ(server->storedSecret(), key);
    auto link = refreshed.get_future().get();
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->starts_with("varno://pair?payload="));
    // An empty task flushes the server's queue: work posted there earlier has run before the port
    // and the states are checked.
    server->queue().sync([] {});
    EXPECT_EQ(server->boundPort(), 0);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(log, std::vector<std::string>{"sharing off at launch (setting)"});
    // The callback refers to the local states vector, so it is removed before that goes out of
    // scope.
    server->queue().sync([&] { server->onState = nullptr; });
}

}  // namespace
}  // namespace kestrune
