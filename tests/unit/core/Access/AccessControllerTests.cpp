/*
 * Exercises the access controller against a real serial queue, a recording channel per phone and a
 * store that only remembers what it was given. A test calls start(), sends a hello on the queue,
 * answers the resulting request by its id, and flushes the queue before it looks at the outcome.
 * The controller's callbacks copy what they receive into lists of the fixture, and the tests
 * compare these with the messages sent to the phone and the device lists saved. Clock, nonce and
 * pre-shared key are fixed, so dates and verification codes can be compared exactly.
 */
#include "core/Access/AccessController.h"
#include "core/Access/DeviceKey.h"
#include "core/Access/VerificationCode.h"
#include "core/Session/Session.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::RecordingChannel;

// Upper limit for waits on another thread. A passing test returns as soon as it is notified, so a
// generous value costs time only when something fails.
constexpr auto patience = 10s;

// The approvals the phone was told, in order.
std::vector<std::string> approvals(RecordingChannel& channel) {
    std::vector<std::string> out;
    // States without an approval, such as the control broadcast, are skipped, so a test can
    // compare the whole result with the exact sequence it expects.
    for (const auto& state : channel.messagesOf<msg::SessionState>())
        if (state.approval) out.push_back(*state.approval);
    return out;
}

// A save is appended to `saved` and never fed back into `initial`, so load() keeps returning the
// starting list and the size of `saved` is the number of writes.
class FakeStore final : public PairedDeviceStoring {
public:
    PairedDeviceList load() override { return initial; }
    void save(const PairedDeviceList& list) override { saved.push_back(list); }
    PairedDeviceList initial;
    std::vector<PairedDeviceList> saved;
};

// Both ids have between 16 and 64 plain characters (21 and 23), which DeviceKey needs before it
// gives a key; SetUp dereferences that key without a check.
const std::string knownId = "known-phone-000000001";
const std::string newId = "new-phone-0000000000002";
// Each nonce is 16 bytes in unpadded base64url, which makes 22 characters. They differ, so a code
// derived with the two swapped would not match.
const std::string phoneNonce = "oKGio6SlpqeoqaqrrK2urw";
const std::string macNonce = "sLGys7S1tre4ubq7vL2-vw";
const std::vector<uint8_t> psk(32, 7);

DeviceDate at(double seconds) { return dateFromReferenceSeconds(seconds); }

class AccessControllerTest : public ::testing::Test {
protected:
    // The dates 10 and 20 differ from each other and from the clock's 1000, so a test can tell a
    // kept date from an updated one.
    void SetUp() override { store->initial.devices.push_back({*DeviceKey::forDeviceId(knownId), "Old name", at(10), at(20)}); }

    // The controller is released on the queue it works on, and sync waits for that. It has to
    // happen while the fixture is still whole, because the callbacks write to its members through
    // `this`.
    void TearDown() override {
        queue.sync([this] { access.reset(); });
    }

    // Builds the controller; a test may change options first.
    void start(double timeout = 120, bool defaultCloser = false) {
        AccessController::Options options;
        options.store = store;
        // Asked through the flag at call time, so a test can take the key away after start() and
        // the next hello already goes without it.
        options.psk = [this] { return havePsk ? std::optional(psk) : std::nullopt; };
        // The default of 120 seconds is far beyond the length of a test, so a request expires only
        // where a test passes a short timeout.
        options.approvalTimeout = timeout;
        options.now = [] { return at(1000); };
        options.makeNonce = [] { return macNonce; };
        // Without this option the controller uses its own way of closing, which really stops the
        // session; the recording closer only notes which session was to be closed and leaves it
        // running.
        if (!defaultCloser)
            options.closer = [this](const std::shared_ptr<Session>& session) {
                std::lock_guard lock(mutex);
                closed.push_back(session);
            };
        options.log = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            log.emplace_back(line);
        };
        access = AccessController::create(queue, options);
        access->onApprovalRequest = [this](const ApprovalRequest& request) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        };
        access->onApprovalCancelled = [this](int64_t id) {
            std::lock_guard lock(mutex);
            cancelled.push_back(id);
            // Only the cancellations have a waiter, waitCancelled(), so this is the one callback
            // that has to notify.
            changed.notify_all();
        };
        access->onDevicesChanged = [this](const std::vector<PairedDevice>& devices) {
            std::lock_guard lock(mutex);
            deviceLists.push_back(devices);
        };
        access->onControlDisabled = [this] {
            std::lock_guard lock(mutex);
            ++controlDisabled;
        };
    }

    // The channel must be declared before the session, whose initialiser uses it. The approval
    // callback counts through a reference to the Phone, so a Phone has to stay in place until its
    // request is settled.
    struct Phone {
        std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
        std::shared_ptr<Session> session = std::make_shared<Session>(channel);
        int approvedCalls = 0;
    };

    // hello on the server queue; returns whether onApproved ran before admit returned.
    bool hello(Phone& phone, std::optional<std::string> deviceId, std::string device = "Pixel",
               std::optional<std::string> nonce = phoneNonce) {
        // The count is read inside the same queue job as admit, so an approval arriving later
        // cannot be mistaken for an immediate one. It is not reset between calls, so the result
        // tells something only for a phone that was not approved before.
        bool approvedAtOnce = false;
        queue.sync([&] {
            access->admit(phone.session, PeerHello{device, deviceId, nonce}, [&phone] { ++phone.approvedCalls; });
            approvedAtOnce = phone.approvedCalls > 0;
        });
        return approvedAtOnce;
    }
    // An empty job on the serial queue returns only after the jobs queued before it, so the
    // effects of an earlier resolve, revoke or switch change can be checked afterwards.
    void flush() {
        queue.sync([] {});
    }
    bool waitCancelled(int64_t id) {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first sleep, so a cancellation that came before this
        // call is found too. The result is false only if the id is still missing when the time is
        // up.
        return changed.wait_for(lock, patience,
                                [&] { return std::find(cancelled.begin(), cancelled.end(), id) != cancelled.end(); });
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(mutex);
        return log;
    }

    SerialQueue queue{"test.access"};
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    bool havePsk = true;
    std::shared_ptr<AccessController> access;

    // Guards the lists and the counter below, which the callbacks fill while the test runs on its
    // own thread. Tests read most of them without the lock, after a sync on the queue has let the
    // callbacks finish.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ApprovalRequest> requests;
    std::vector<int64_t> cancelled;
    std::vector<std::vector<PairedDevice>> deviceLists;
    std::vector<std::shared_ptr<Session>> closed;
    std::vector<std::string> log;
    int controlDisabled = 0;
};

TEST_F(AccessControllerTest, KnownPhoneIsAdmittedAtOnceAndItsNameAndLastSeenAreSaved) {
    start();
    Phone phone;
    EXPECT_TRUE(hello(phone, knownId, "New name"));
    EXPECT_TRUE(phone.channel->sent.empty());  // never sees "pending"
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(phone.session->awaitingApproval);
    EXPECT_EQ(phone.session->deviceKey, DeviceKey::forDeviceId(knownId));
    // The name comes from the hello and last seen from the clock (1000), while first seen stays at
    // 10.
    PairedDeviceList expected{{{*DeviceKey::forDeviceId(knownId), "New name", at(10), at(1000)}}};
    ASSERT_EQ(store->saved.size(), 1u);
    EXPECT_EQ(store->saved[0], expected);
    EXPECT_EQ(access->devices(), expected.devices);
    // One admission gives one save and one change notice, not one for the name and another for the
    // date.
    ASSERT_EQ(deviceLists.size(), 1u);
}

TEST_F(AccessControllerTest, NewPhoneWaitsWithACodeAndIsRememberedWhenAllowed) {
    start();
    Phone phone;
    EXPECT_FALSE(hello(phone, newId));
    EXPECT_TRUE(phone.session->awaitingApproval);
    auto states = phone.channel->messagesOf<msg::SessionState>();
    ASSERT_EQ(states.size(), 1u);
    msg::SessionState pending;
    pending.approval = "pending";
    pending.verifyNonce = macNonce;
    // The whole message is compared, so a field set in addition to the approval and the nonce
    // would fail here as well.
    EXPECT_EQ(states[0], pending);

    ASSERT_EQ(requests.size(), 1u);
    // Derived from the id and nonce the phone sent and the nonce the controller sent back, which
    // are the values the phone has for working out the same code.
    auto code = VerificationCode::derive(psk, newId, phoneNonce, macNonce);
    ASSERT_TRUE(code);
    // Request ids start at 1, which is why the tests can pass literal ids to resolve(). The last
    // field says that the device can be remembered.
    EXPECT_EQ(requests[0], (ApprovalRequest{1, "Pixel", code, true}));
    EXPECT_EQ(logLines().back(), "access: holding \"Pixel\" for approval (request 1)");

    access->resolve(1, true);
    flush();
    EXPECT_EQ(phone.approvedCalls, 1);
    EXPECT_FALSE(phone.session->awaitingApproval);
    EXPECT_EQ(phone.session->deviceKey, DeviceKey::forDeviceId(newId));
    EXPECT_EQ(approvals(*phone.channel), (std::vector<std::string>{"pending", "approved"}));
    auto devices = access->devices();
    ASSERT_EQ(devices.size(), 2u);
    // A newly allowed phone goes to the end of the list with both dates set to the moment of
    // approval.
    EXPECT_EQ(devices.back(), (PairedDevice{*DeviceKey::forDeviceId(newId), "Pixel", at(1000), at(1000)}));
    EXPECT_EQ(store->saved.back().devices, devices);
    EXPECT_EQ(logLines().back(), "access: request 1 allowed (remembered: true)");

    // The decision is spent: a second one changes nothing.
    access->resolve(1, false);
    flush();
    EXPECT_EQ(approvals(*phone.channel).size(), 2u);
    EXPECT_TRUE(closed.empty());
}

TEST_F(AccessControllerTest, PhoneWithoutAValidIdCanBeAllowedButIsNotRemembered) {
    start();
    // The first id has 15 characters, one fewer than the minimum; the second is long enough but
    // has dots; the third is absent. None of them yields a device key.
    for (std::optional<std::string> id : {std::optional<std::string>("short-id-15char"),
                                          std::optional<std::string>("with.a.dot.0000000"), std::optional<std::string>()}) {
        Phone phone;
        hello(phone, id);
        ASSERT_FALSE(requests.empty());
        EXPECT_FALSE(requests.back().rememberable);
        // A code needs a device id, but not a valid one.
        EXPECT_EQ(requests.back().code.has_value(), id.has_value());
        // The controller lives through all three passes and its ids keep growing, so the id is
        // taken from the latest request instead of being written out.
        access->resolve(requests.back().id, true);
        flush();
        EXPECT_EQ(phone.approvedCalls, 1);
        EXPECT_EQ(phone.session->deviceKey, std::nullopt);
        // The one device left is the known phone from SetUp. Being allowed admits the session
        // without adding an entry, and so nothing is saved either.
        EXPECT_EQ(access->devices().size(), 1u);
        EXPECT_EQ(logLines().back(), "access: request " + std::to_string(requests.back().id) + " allowed (remembered: false)");
    }
    EXPECT_TRUE(store->saved.empty());
}

TEST_F(AccessControllerTest, NoCodeWithoutKeyOrWithABadPhoneNonce) {
    start();
    Phone a;
    // The key is present here, so the space in the nonce is what prevents a code. The request
    // itself is still made, and the user can decide without one.
    hello(a, newId, "Pixel", "bad nonce");
    EXPECT_FALSE(requests.back().code);
    havePsk = false;
    Phone b;
    hello(b, newId);
    EXPECT_FALSE(requests.back().code);
    Phone c;
    hello(c, newId, "Pixel", std::nullopt);
    EXPECT_FALSE(requests.back().code);
}

TEST_F(AccessControllerTest, DeniedPhoneIsToldAndClosed) {
    start();
    Phone phone;
    hello(phone, newId);
    access->resolve(1, false);
    flush();
    EXPECT_EQ(approvals(*phone.channel), (std::vector<std::string>{"pending", "denied"}));
    EXPECT_EQ(phone.approvedCalls, 0);
    // A denial is sent to the phone and its session is also handed to the closer; the message
    // alone would leave the connection open.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], phone.session);
    EXPECT_EQ(logLines().back(), "access: request 1 denied");
    EXPECT_EQ(access->devices().size(), 1u);
}

TEST_F(AccessControllerTest, UnansweredRequestTimesOutAsADenialAndTheDefaultCloserStopsTheSession) {
    start(0.05, /*defaultCloser=*/true);
    Phone phone;
    hello(phone, newId);
    // No flush follows, so the checks below rely on the denial being sent and logged before the
    // cancellation is reported.
    ASSERT_TRUE(waitCancelled(1));
    EXPECT_EQ(approvals(*phone.channel), (std::vector<std::string>{"pending", "denied"}));
    auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "access: request 1 timed out"), lines.end());
    EXPECT_EQ(lines.back(), "access: request 1 denied");
    // The closer may finish after the cancellation was reported, so the test first waits for the
    // channel to be cancelled and then flushes before it reads the session's state.
    ASSERT_TRUE(phone.channel->waitCancelled(patience));
    flush();
    EXPECT_TRUE(phone.session->isStopped);

    // A late "allow" does nothing.
    access->resolve(1, true);
    flush();
    EXPECT_EQ(phone.approvedCalls, 0);
    EXPECT_EQ(approvals(*phone.channel).size(), 2u);
}

TEST_F(AccessControllerTest, SecondHelloReplacesTheOpenRequest) {
    start();
    Phone phone;
    hello(phone, newId);
    hello(phone, newId, "Pixel again");
    // The replaced request is cancelled so that a panel can take it down, and its id is not used
    // again: the new request gets 2.
    EXPECT_EQ(cancelled, std::vector<int64_t>{1});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].id, 2);
    access->resolve(1, true);  // the replaced request
    flush();
    EXPECT_EQ(phone.approvedCalls, 0);
    access->resolve(2, true);
    flush();
    EXPECT_EQ(phone.approvedCalls, 1);
    EXPECT_EQ(access->devices().back().name, "Pixel again");
}

TEST_F(AccessControllerTest, KnownHelloDismissesTheOpenRequestOfTheSameSession) {
    start();
    Phone phone;
    hello(phone, std::nullopt);  // first hello without an id: held
    ASSERT_TRUE(phone.session->awaitingApproval);
    EXPECT_TRUE(hello(phone, knownId));  // then as a known phone: admitted at once
    EXPECT_EQ(cancelled, std::vector<int64_t>{1});
    EXPECT_FALSE(phone.session->awaitingApproval);
    EXPECT_EQ(phone.approvedCalls, 1);

    // The dismissed request can neither deny nor approve the admitted phone any more.
    access->resolve(1, false);
    flush();
    EXPECT_TRUE(closed.empty());
    // Only the first "pending" was ever sent. Admission as a known phone is silent, so there is no
    // "approved" after it.
    EXPECT_EQ(approvals(*phone.channel), std::vector<std::string>{"pending"});
}

TEST_F(AccessControllerTest, EndedSessionDismissesItsRequest) {
    start();
    Phone phone;
    hello(phone, newId);
    queue.sync([&] { access->sessionEnded(phone.session); });
    EXPECT_EQ(cancelled, std::vector<int64_t>{1});
    access->resolve(1, true);
    flush();
    EXPECT_EQ(phone.approvedCalls, 0);

    // A request whose session is gone is dismissed at the next admission.
    Phone gone;
    hello(gone, newId);
    // Drops the test's reference without telling the controller, unlike sessionEnded above. The
    // open request must not keep the session alive, or the next hello could not find it gone.
    gone.session.reset();
    Phone next;
    EXPECT_TRUE(hello(next, knownId));
    EXPECT_EQ(cancelled, (std::vector<int64_t>{1, 2}));
}

TEST_F(AccessControllerTest, RevokingAConnectedPhoneDropsItAndLeavesOthersAlone) {
    start();
    Phone known;
    hello(known, knownId);
    Phone unremembered;
    hello(unremembered, std::nullopt);
    // No flush is needed here, because the hello below runs on the same queue behind this
    // decision.
    access->resolve(1, true);
    Phone waiting;
    hello(waiting, newId);
    const std::string key = *DeviceKey::forDeviceId(knownId);

    access->revoke(key);
    flush();
    EXPECT_TRUE(access->devices().empty());
    EXPECT_TRUE(store->saved.back().devices.empty());
    EXPECT_EQ(approvals(*known.channel), std::vector<std::string>{"revoked"});
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], known.session);
    EXPECT_EQ(logLines().back(), "access: revoked device connected; dropping it");
    // This phone was admitted without a device key, so revoking a key cannot match it.
    EXPECT_EQ(approvals(*unremembered.channel), (std::vector<std::string>{"pending", "approved"}));
    EXPECT_TRUE(cancelled.empty());  // the open request is not affected

    // Revoking a phone that is not connected only changes the list.
    size_t lists = deviceLists.size();
    access->revoke(key);
    flush();
    EXPECT_EQ(closed.size(), 1u);
    // The list was already empty, yet the change is announced once more; what a repeated revoke
    // leaves out is the closing of a session.
    EXPECT_EQ(deviceLists.size(), lists + 1);
}

TEST_F(AccessControllerTest, ControlSwitchIsBroadcastOnceToAdmittedPhonesOnly) {
    start();
    Phone admitted;
    hello(admitted, knownId);
    hello(admitted, knownId);  // a second hello must not make it receive broadcasts twice
    Phone waiting;
    hello(waiting, newId);
    EXPECT_TRUE(access->allowControl());

    access->setAllowControl(false);
    access->setAllowControl(false);
    flush();
    EXPECT_FALSE(access->allowControl());
    msg::SessionState off;
    off.control = false;
    // Exactly one message: the repeated switch to the same value sends nothing, and this phone
    // never had a "pending" to receive.
    EXPECT_EQ(admitted.channel->messagesOf<msg::SessionState>(), std::vector<msg::SessionState>{off});
    EXPECT_EQ(waiting.channel->messagesOf<msg::SessionState>().size(), 1u);  // only its "pending"
    EXPECT_EQ(controlDisabled, 1);

    access->setAllowControl(true);
    flush();
    EXPECT_EQ(admitted.channel->messagesOf<msg::SessionState>().back().control, true);
    // The callback reports only the change to off, so switching control on again leaves the count
    // at 1.
    EXPECT_EQ(controlDisabled, 1);
}

TEST_F(AccessControllerTest, PhoneNamesReachTheLogCutAndEscaped) {
    start();
    Phone phone;
    std::string name = "Evil\nline \"quoted\" " + std::string(100, 'x');
    hello(phone, newId, name);
    auto line = logLines().back();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("Evil\\nline \\\"quoted\\\""), std::string::npos) << line;
    // The name ends in 100 x's, so the absence of a run of 60 shows that it was shortened. The
    // line break and quotes are escaped, which keeps one log entry on one line.
    EXPECT_EQ(line.find(std::string(60, 'x')), std::string::npos) << line;
    EXPECT_EQ(requests.back().deviceName, name);  // the panel gets the name as sent
}

}  // namespace
}  // namespace kestrune
