/*
 * Checks where the message router sends each kind of message, given whether the peer said hello,
 * whether approval is pending and whether remote control is allowed. Two tables keyed by wire type
 * hold the expected results, one for a router with a full set of handlers and one for a router
 * with none. The tests set the session's flags directly, dispatch, and then read what the
 * recording handlers, the deferred list and the log callback received. The last test covers
 * stopping a session and uses no router.
 */
#include "core/Server/SessionMessageRouter.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace kestrune {
namespace {

using testing::RecordingChannel;
using testing::RecordingHandler;

// One sample of every message case, in case order.
std::vector<Message> everyMessage() {
    // The Unknown sample carries the name "x.custom", which is also its key in both tables below.
    // A new message case needs a sample here and a row in each table. The order matters too: the
    // test of declared types expects Welcome before InputKey and InputKey before VideoConfig.
    return {msg::Hello{},          msg::Welcome{},          msg::Ping{},          msg::Pong{},
            msg::InputPointer{},   msg::InputPointerTo{},   msg::InputClick{},    msg::InputDrag{},
            msg::InputScroll{},    msg::InputKey{},         msg::InputText{},     msg::InputAction{},
            msg::AppsSubscribe{},  msg::AppsList{},         msg::AppsIconRequest{}, msg::AppsIcon{},
            msg::AppsActivate{},   msg::VideoConfig{},      msg::VideoAck{},      msg::Cursor{},
            msg::VideoStats{},     msg::AudioConfig{},      msg::ClipboardItem{}, msg::ClipboardResult{},
            msg::TransferBegin{},  msg::TransferChunk{},    msg::TransferProgress{}, msg::TransferDone{},
            msg::TransferCancel{}, msg::UnlockRequest{},    msg::UnlockResult{},  msg::DisconnectPolicy{},
            msg::KeyboardLayout{}, msg::SessionState{},     msg::Error{},         msg::Unknown{"x.custom"},
            msg::VideoKeyframeReq{}, msg::LockRequest{},    msg::SleepRequest{},  msg::WakeRequest{}};
}

// The expected route of each wire type: its handler ("" = ignored), whether it is dropped before hello,
// what happens while approval is pending, and whether the control switch gates it.
struct Route {
    std::string handler;
    bool droppedBeforeHello;
    // While approval is pending, drop discards the message, defer stores it in the session's
    // deferred list, and handshake still delivers it to the handshake handler. The value has no
    // effect on a message that was already dropped for lack of a hello.
    enum Pending { drop, defer, handshake } pending;
    bool gated;
};

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid. Types that only the peer should receive, such as welcome or apps.list, have an empty
// handler name. The transfer messages after transferBegin, and videoKeyframeReq, reach their
// handlers even before hello.
const std::map<std::string, Route>& routes() {
    static const std::map<std::string, Route> table = {
        {"hello", {"handshake", false, Route::handshake, false}},
        {"welcome", {"", false, Route::drop, false}},
        {"ping", {"handshake", false, Route::handshake, false}},
        {"pong", {"", false, Route::drop, false}},
        {"input.pointer", {"input", true, Route::drop, true}},
        {"input.pointerTo", {"input", true, Route::drop, true}},
        {"input.click", {"input", true, Route::drop, true}},
        {"input.drag", {"input", true, Route::drop, true}},
        {"input.scroll", {"input", true, Route::drop, true}},
        {"input.key", {"input", true, Route::drop, true}},
        {"input.text", {"input", true, Route::drop, true}},
        {"input.action", {"action", true, Route::drop, true}},
        {"apps.subscribe", {"apps", true, Route::drop, false}},
        {"apps.list", {"", false, Route::drop, false}},
        {"apps.iconReq", {"apps", true, Route::drop, false}},
        {"apps.icon", {"", false, Route::drop, false}},
        {"apps.activate", {"apps", true, Route::drop, true}},
        {"videoConfig", {"media", true, Route::defer, false}},
        {"videoAck", {"media", true, Route::drop, false}},
        {"cursor", {"", false, Route::drop, false}},
        {"videoStats", {"", false, Route::drop, false}},
        {"audioConfig", {"media", true, Route::defer, false}},
        {"clipboardItem", {"clipboard", true, Route::drop, false}},
        {"clipboardResult", {"clipboard", true, Route::drop, false}},
        {"transferBegin", {"transfer", true, Route::drop, false}},
        {"transferChunk", {"transfer", false, Route::drop, false}},
        {"transferProgress", {"transfer", false, Route::drop, false}},
        {"transferDone", {"transfer", false, Route::drop, false}},
        {"transferCancel", {"transfer", false, Route::drop, false}},
        {"unlockRequest", {"power", true, Route::drop, false}},
        {"unlockResult", {"", false, Route::drop, false}},
        {"disconnectPolicy", {"power", true, Route::defer, false}},
        {"keyboardLayout", {"", false, Route::drop, false}},
        {"sessionState", {"", false, Route::drop, false}},
        {"error", {"", false, Route::drop, false}},
        {"x.custom", {"", false, Route::drop, false}},
        {"videoKeyframeReq", {"media", false, Route::drop, false}},
        {"lockRequest", {"power", true, Route::drop, false}},
        {"sleepRequest", {"power", true, Route::drop, false}},
        {"wakeRequest", {"power", true, Route::drop, false}},
    };
    return table;
}

// A router with the full set of recording handlers, and a session to dispatch on. The handlers
// keep a pointer to journal and the callbacks capture this, so a fixture has to stay where it was
// built. The router is declared last and is therefore destroyed first, before the journal and logs
// it writes to.
struct RouterFixture {
    explicit RouterFixture(bool allowControl) : allowed(allowControl) {
        // All handlers share one journal and write their own name to it, so a single comparison
        // shows both who handled a message and that nobody else did.
        auto make = [&](const char* name, SessionMessageHandling::Types types) {
            return std::make_shared<RecordingHandler>(name, types, &journal);
        };
        using H = SessionMessageHandling;
        // These names must match the handler names in routes(). The types declared here are the
        // ones with a non-empty handler there; no handler declares welcome, pong or the other
        // ignored types.
        SessionMessageRouter::Handlers handlers = {
            make("handshake", H::typesOf<msg::Hello, msg::Ping>()),
            make("input", H::typesOf<msg::InputPointer, msg::InputPointerTo, msg::InputClick, msg::InputDrag,
                                     msg::InputScroll, msg::InputKey, msg::InputText>()),
            make("media", H::typesOf<msg::VideoConfig, msg::VideoAck, msg::AudioConfig, msg::VideoKeyframeReq>()),
            make("clipboard", H::typesOf<msg::ClipboardItem, msg::ClipboardResult>()),
            make("transfer", H::typesOf<msg::TransferBegin, msg::TransferChunk, msg::TransferProgress,
                                        msg::TransferDone, msg::TransferCancel>()),
            make("power", H::typesOf<msg::UnlockRequest, msg::DisconnectPolicy, msg::LockRequest, msg::SleepRequest,
                                     msg::WakeRequest>()),
            make("action", H::typesOf<msg::InputAction>()),
            make("apps", H::typesOf<msg::AppsSubscribe, msg::AppsIconRequest, msg::AppsActivate>()),
        };
        // The control callback reads allowed when the router asks, not when the router is built.
        router = std::make_unique<SessionMessageRouter>(
            handlers, [this] { return allowed; }, [this](std::string_view line) { logs.emplace_back(line); });
        session = std::make_shared<Session>(channel);
    }

    bool allowed;
    std::vector<std::string> journal;
    std::vector<std::string> logs;
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::shared_ptr<Session> session;
    std::unique_ptr<SessionMessageRouter> router;
};

// Each message type is tried with all eight combinations of the three flags. Some, such as pending
// approval without a hello, are included to show which rule is applied first.
TEST(SessionMessageRouter, RoutesEveryTypeByHelloApprovalAndControl) {
    for (const auto& message : everyMessage()) {
        const std::string type(typeName(message));
        ASSERT_TRUE(routes().count(type)) << type;
        const Route& route = routes().at(type);
        for (bool saidHello : {false, true}) {
            for (bool pending : {false, true}) {
                for (bool allowControl : {false, true}) {
                    // A new fixture for each combination keeps the journal, logs and deferred list
                    // down to the effects of one dispatch.
                    RouterFixture f(allowControl);
                    f.session->saidHello = saidHello;
                    f.session->awaitingApproval = pending;
                    f.router->dispatch(message, *f.session);

                    std::string expectHandler;
                    bool expectDeferred = false;
                    bool expectLog = false;
                    // The order of these branches is the expected order of the gates: hello first,
                    // then approval, then control. So videoConfig before hello is dropped even
                    // while approval is pending, and not deferred. The two empty branches stand
                    // for messages that must leave no trace.
                    if (!saidHello && route.droppedBeforeHello) {
                    } else if (pending) {
                        if (route.pending == Route::defer) expectDeferred = true;
                        if (route.pending == Route::handshake) expectHandler = "handshake";
                    } else if (route.gated && !allowControl) {
                    } else {
                        expectHandler = route.handler;
                        // Only the unknown type is logged. Known types without a handler, such as
                        // welcome, are ignored silently, and an unknown one is silent as well
                        // while approval is pending.
                        expectLog = type == "x.custom";
                    }
                    const std::string where = type + " hello=" + std::to_string(saidHello) +
                                              " pending=" + std::to_string(pending) +
                                              " control=" + std::to_string(allowControl);
                    if (expectHandler.empty()) {
                        EXPECT_TRUE(f.journal.empty()) << where;
                    } else {
                        EXPECT_EQ(f.journal, std::vector<std::string>{expectHandler}) << where;
                    }
                    EXPECT_EQ(f.session->deferred.size(), expectDeferred ? 1u : 0u) << where;
                    EXPECT_EQ(f.logs.size(), expectLog ? 1u : 0u) << where;
                }
            }
        }
    }
}

// A newer message of the same type removes the older one and goes to the end of the list. The list
// goes from video 100, to video 100 and audio, to audio and video 200; the policy is then added
// and replaced by its repeat. Five dispatches leave three entries.
TEST(SessionMessageRouter, DeferredKeepsLatestPerTypeAtTheEnd) {
    RouterFixture f(true);
    f.session->saidHello = true;
    f.session->awaitingApproval = true;
    msg::VideoConfig first;
    first.w = 100;
    msg::VideoConfig second;
    second.w = 200;
    f.router->dispatch(first, *f.session);
    f.router->dispatch(msg::AudioConfig{}, *f.session);
    f.router->dispatch(second, *f.session);
    f.router->dispatch(msg::DisconnectPolicy{}, *f.session);
    f.router->dispatch(msg::DisconnectPolicy{}, *f.session);
    // Stops the test on a wrong size, because the entries are read by index below.
    ASSERT_EQ(f.session->deferred.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<msg::AudioConfig>(f.session->deferred[0]));
    EXPECT_EQ(std::get<msg::VideoConfig>(f.session->deferred[1]).w, 200);
    EXPECT_TRUE(std::holds_alternative<msg::DisconnectPolicy>(f.session->deferred[2]));
}

TEST(SessionMessageRouter, UnknownTypeIsLoggedCutAndEscaped) {
    RouterFixture f(true);
    f.session->saidHello = true;
    // The name is cut to its first 64 characters, so a long one cannot fill the log.
    f.router->dispatch(msg::Unknown{std::string(100, 'a')}, *f.session);
    f.router->dispatch(msg::Unknown{"evil\"\ntype"}, *f.session);
    ASSERT_EQ(f.logs.size(), 2u);
    EXPECT_EQ(f.logs[0], "control: ignoring unknown type \"" + std::string(64, 'a') + "\"");
    // The quote and the line break are written as escapes, so the name stays inside its quotes and
    // the entry stays on one line.
    EXPECT_EQ(f.logs[1], "control: ignoring unknown type \"evil\\\"\\ntype\"");
}

TEST(SessionMessageRouter, MissingHandlerIsLoggedNotFatal) {
    RouterFixture f(true);
    std::vector<std::string> logs;
    // This router has no handlers and no control callback, and it logs to the local list. The
    // fixture only supplies the session.
    SessionMessageRouter bare({}, nullptr, [&](std::string_view line) { logs.emplace_back(line); });
    f.session->saidHello = true;
    // Key input normally depends on the control switch, but here the missing handler is reported
    // without a callback to ask.
    bare.dispatch(msg::InputKey{}, *f.session);
    bare.dispatch(msg::InputAction{}, *f.session);  // optional handler: dropped quietly
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "control: no handler for \"input.key\"");
}

// What a router without handlers does with a message: nothing, keeps it until approval, or one of its two
// log lines.
enum class Outcome { none, deferred, noHandler, unknownType };

// Per wire type, with no handler and remote control refused: before hello, while approval is pending (after
// hello), and once admitted. The gate of every type shows here, and a missing handler wins over control.
struct UnhandledRow {
    Outcome beforeHello;
    Outcome pending;
    Outcome admitted;
};

const std::map<std::string, UnhandledRow>& unhandledOutcomes() {
    using O = Outcome;
    // input.action and the apps types give none in every column because their handlers are
    // optional. hello and ping report a missing handler even while approval is pending, since they
    // are still passed on then. A type that is not held back before hello, such as transferChunk,
    // reports it in the first column too.
    static const std::map<std::string, UnhandledRow> table = {
        {"hello", {O::noHandler, O::noHandler, O::noHandler}},
        {"welcome", {O::none, O::none, O::none}},
        {"ping", {O::noHandler, O::noHandler, O::noHandler}},
        {"pong", {O::none, O::none, O::none}},
        {"input.pointer", {O::none, O::none, O::noHandler}},
        {"input.pointerTo", {O::none, O::none, O::noHandler}},
        {"input.click", {O::none, O::none, O::noHandler}},
        {"input.drag", {O::none, O::none, O::noHandler}},
        {"input.scroll", {O::none, O::none, O::noHandler}},
        {"input.key", {O::none, O::none, O::noHandler}},
        {"input.text", {O::none, O::none, O::noHandler}},
        {"input.action", {O::none, O::none, O::none}},
        {"apps.subscribe", {O::none, O::none, O::none}},
        {"apps.list", {O::none, O::none, O::none}},
        {"apps.iconReq", {O::none, O::none, O::none}},
        {"apps.icon", {O::none, O::none, O::none}},
        {"apps.activate", {O::none, O::none, O::none}},
        {"videoConfig", {O::none, O::deferred, O::noHandler}},
        {"videoAck", {O::none, O::none, O::noHandler}},
        {"cursor", {O::none, O::none, O::none}},
        {"videoStats", {O::none, O::none, O::none}},
        {"audioConfig", {O::none, O::deferred, O::noHandler}},
        {"clipboardItem", {O::none, O::none, O::noHandler}},
        {"clipboardResult", {O::none, O::none, O::noHandler}},
        {"transferBegin", {O::none, O::none, O::noHandler}},
        {"transferChunk", {O::noHandler, O::none, O::noHandler}},
        {"transferProgress", {O::noHandler, O::none, O::noHandler}},
        {"transferDone", {O::noHandler, O::none, O::noHandler}},
        {"transferCancel", {O::noHandler, O::none, O::noHandler}},
        {"unlockRequest", {O::none, O::none, O::noHandler}},
        {"unlockResult", {O::none, O::none, O::none}},
        {"disconnectPolicy", {O::none, O::deferred, O::noHandler}},
        {"keyboardLayout", {O::none, O::none, O::none}},
        {"sessionState", {O::none, O::none, O::none}},
        {"error", {O::none, O::none, O::none}},
        {"x.custom", {O::unknownType, O::none, O::unknownType}},
        {"videoKeyframeReq", {O::noHandler, O::none, O::noHandler}},
        {"lockRequest", {O::none, O::none, O::noHandler}},
        {"sleepRequest", {O::none, O::none, O::noHandler}},
        {"wakeRequest", {O::none, O::none, O::noHandler}},
    };
    return table;
}

// With no handlers, the log line shows that a message got past the hello and approval gates, and
// silence or a deferred entry shows that it did not. The optional and ignored types are silent at
// every stage.
TEST(SessionMessageRouter, GatesEveryTypeWithoutAHandler) {
    // Rows are keyed by wire type, so an equal count together with the lookup below ties the table
    // to the message variant. A new case without a row fails here.
    ASSERT_EQ(unhandledOutcomes().size(), std::variant_size_v<Message>);
    for (const auto& message : everyMessage()) {
        const std::string type(typeName(message));
        ASSERT_TRUE(unhandledOutcomes().count(type)) << type;
        const UnhandledRow& row = unhandledOutcomes().at(type);
        const std::pair<const char*, Outcome> stages[] = {
            {"before hello", row.beforeHello}, {"pending", row.pending}, {"admitted", row.admitted}};
        for (const auto& [stage, expected] : stages) {
            // Counts how often the router asks about remote control. The callback refuses, so a
            // gated type would be dropped silently if the question came before the search for a
            // handler.
            int allowanceAsked = 0;
            std::vector<std::string> logs;
            SessionMessageRouter router(
                {},
                [&] {
                    ++allowanceAsked;
                    return false;
                },
                [&](std::string_view line) { logs.emplace_back(line); });
            auto session = std::make_shared<Session>(std::make_shared<RecordingChannel>());
            // The stage name sets both flags: before hello is false and false, pending is true and
            // true, admitted is true and false. The string_view makes these comparisons look at
            // the text and not at the pointers.
            session->saidHello = std::string_view(stage) != "before hello";
            session->awaitingApproval = std::string_view(stage) == "pending";
            router.dispatch(message, *session);

            const std::string where = type + " " + stage;
            // The whole list is compared, so an extra log line fails the test just as a missing
            // one does.
            std::vector<std::string> expectedLogs;
            if (expected == Outcome::noHandler) expectedLogs = {"control: no handler for \"" + type + "\""};
            if (expected == Outcome::unknownType) expectedLogs = {"control: ignoring unknown type \"" + type + "\""};
            EXPECT_EQ(logs, expectedLogs) << where;
            EXPECT_EQ(session->deferred.size(), expected == Outcome::deferred ? 1u : 0u) << where;
            // Zero holds for the gated input types as well: the missing handler settles the matter
            // before control is considered.
            EXPECT_EQ(allowanceAsked, 0) << where;
        }
    }
}

TEST(SessionMessageRouter, RoutesByDeclaredTypesAndRefusesATypeDeclaredTwice) {
    using H = SessionMessageHandling;
    std::vector<std::string> journal;
    // Welcome is ignored in the route table only because no handler there declares it. Here one
    // does, and it must receive the message.
    auto keys = std::make_shared<RecordingHandler>("keys", H::typesOf<msg::InputKey, msg::Welcome>(), &journal);
    auto media = std::make_shared<RecordingHandler>("media", H::typesOf<msg::VideoConfig>(), &journal);
    // The null entry in the handler list must be skipped. Both callbacks are left out, and key
    // input is still delivered without a control callback.
    SessionMessageRouter router({keys, nullptr, media});
    auto session = std::make_shared<Session>(std::make_shared<RecordingChannel>());
    session->saidHello = true;
    for (const auto& message : everyMessage()) router.dispatch(message, *session);
    // The samples arrive as Welcome, InputKey and VideoConfig, which gives keys twice and then
    // media. All the other samples find no handler and must pass without effect on the journal.
    EXPECT_EQ(journal, (std::vector<std::string>{"keys", "keys", "media"}));
    ASSERT_EQ(keys->handled.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<msg::Welcome>(keys->handled[0]));
    EXPECT_TRUE(std::holds_alternative<msg::InputKey>(keys->handled[1]));

    // Ping is declared once and VideoConfig twice, so the error has to name the type in conflict.
    auto alsoMedia = std::make_shared<RecordingHandler>("also", H::typesOf<msg::Ping, msg::VideoConfig>());
    try {
        SessionMessageRouter twice({keys, media, alsoMedia});
        // Reached only if the constructor does not throw.
        FAIL() << "a type declared by two handlers was accepted";
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), "two handlers declare \"videoConfig\"");
    }
}

TEST(Session, StopIsIdempotentAndDropsReceiver) {
    auto channel = std::make_shared<RecordingChannel>();
    auto media = std::make_shared<testing::RecordingMedia>();
    // A receiver that does nothing except count its stop calls. The other overrides are there
    // because the class could not be instantiated without them.
    struct Receiver : FileReceiving {
        void begin(int64_t, const std::string&, int64_t, const std::optional<std::string>&,
                   const std::optional<std::string>&) override {}
        void chunk(int64_t, int64_t, ChunkText) override {}
        bool holdWhileBacklogged(std::function<void()>) override { return false; }
        void remoteCancel(int64_t, const std::optional<std::string>&) override {}
        bool has(int64_t) override { return false; }
        void stop() override { ++stops; }
        int stops = 0;
    };
    auto receiver = std::make_shared<Receiver>();
    Session session(channel, nullptr, media, receiver);
    // The first call stops the receiver and lets go of it, so the second finds none and the count
    // stays at one. The test's own pointer keeps the receiver alive for reading that count.
    session.stop();
    session.stop();
    EXPECT_TRUE(session.isStopped);
    EXPECT_EQ(session.fileReceiver(), nullptr);
    EXPECT_EQ(receiver->stops, 1);
    // The channel and the media are called again on every stop, so their cancel, close and stop
    // methods have to accept being repeated.
    EXPECT_EQ(channel->cancels, 2);
    EXPECT_EQ(media->closed, 2);
    EXPECT_EQ(media->videoStops, 2);
    EXPECT_EQ(media->audioStops, 2);
}

}  // namespace
}  // namespace kestrune
