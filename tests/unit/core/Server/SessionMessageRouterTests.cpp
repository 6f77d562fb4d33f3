#include "core/Input/ControlGatedInputHandler.h"
#include "core/Server/SessionMessageRouter.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

using testing::RecordingChannel;
using testing::RecordingHandler;

// One sample of every message case, in case order.
std::vector<Message> everyMessage() {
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
    enum Pending { drop, defer, handshake } pending;
    bool gated;
};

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

struct RouterFixture {
    explicit RouterFixture(bool allowControl) : allowed(allowControl) {
        auto make = [&](const char* name) { return std::make_shared<RecordingHandler>(name, &journal); };
        auto isAllowed = [this] { return allowed; };
        SessionMessageRouter::Handlers handlers;
        handlers.handshake = make("handshake");
        handlers.input = std::make_shared<ControlGatedInputHandler>(make("input"), isAllowed);
        handlers.media = make("media");
        handlers.clipboard = make("clipboard");
        handlers.transfer = make("transfer");
        handlers.power = make("power");
        handlers.action = std::make_shared<ControlGatedInputHandler>(make("action"), isAllowed);
        handlers.apps = std::make_shared<ControlGatedInputHandler>(
            make("apps"), isAllowed, [](const Message& m) { return std::holds_alternative<msg::AppsActivate>(m); });
        router = std::make_unique<SessionMessageRouter>(handlers, [this](std::string_view line) {
            logs.emplace_back(line);
        });
        session = std::make_shared<Session>(channel);
    }

    bool allowed;
    std::vector<std::string> journal;
    std::vector<std::string> logs;
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::shared_ptr<Session> session;
    std::unique_ptr<SessionMessageRouter> router;
};

TEST(SessionMessageRouter, RoutesEveryTypeByHelloApprovalAndControl) {
    for (const auto& message : everyMessage()) {
        const std::string type(typeName(message));
        ASSERT_TRUE(routes().count(type)) << type;
        const Route& route = routes().at(type);
        for (bool saidHello : {false, true}) {
            for (bool pending : {false, true}) {
                for (bool allowControl : {false, true}) {
                    RouterFixture f(allowControl);
                    f.session->saidHello = saidHello;
                    f.session->awaitingApproval = pending;
                    f.router->dispatch(message, *f.session);

                    std::string expectHandler;
                    bool expectDeferred = false;
                    bool expectLog = false;
                    if (!saidHello && route.droppedBeforeHello) {
                    } else if (pending) {
                        if (route.pending == Route::defer) expectDeferred = true;
                        if (route.pending == Route::handshake) expectHandler = "handshake";
                    } else if (route.gated && !allowControl) {
                    } else {
                        expectHandler = route.handler;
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
    ASSERT_EQ(f.session->deferred.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<msg::AudioConfig>(f.session->deferred[0]));
    EXPECT_EQ(std::get<msg::VideoConfig>(f.session->deferred[1]).w, 200);
    EXPECT_TRUE(std::holds_alternative<msg::DisconnectPolicy>(f.session->deferred[2]));
}

TEST(SessionMessageRouter, UnknownTypeIsLoggedCutAndEscaped) {
    RouterFixture f(true);
    f.session->saidHello = true;
    f.router->dispatch(msg::Unknown{std::string(100, 'a')}, *f.session);
    f.router->dispatch(msg::Unknown{"evil\"\ntype"}, *f.session);
    ASSERT_EQ(f.logs.size(), 2u);
    EXPECT_EQ(f.logs[0], "control: ignoring unknown type \"" + std::string(64, 'a') + "\"");
    EXPECT_EQ(f.logs[1], "control: ignoring unknown type \"evil\\\"\\ntype\"");
}

TEST(SessionMessageRouter, MissingHandlerIsLoggedNotFatal) {
    RouterFixture f(true);
    SessionMessageRouter::Handlers none;
    std::vector<std::string> logs;
    SessionMessageRouter bare(none, [&](std::string_view line) { logs.emplace_back(line); });
    f.session->saidHello = true;
    bare.dispatch(msg::InputKey{}, *f.session);
    bare.dispatch(msg::InputAction{}, *f.session);  // optional handler: dropped quietly
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "control: no handler for \"input.key\"");
}

TEST(Session, StopIsIdempotentAndDropsReceiver) {
    auto channel = std::make_shared<RecordingChannel>();
    auto media = std::make_shared<testing::RecordingMedia>();
    struct Receiver : FileReceiving {
        void stop() override { ++stops; }
        int stops = 0;
    };
    auto receiver = std::make_shared<Receiver>();
    Session session(channel, nullptr, media, receiver);
    session.stop();
    session.stop();
    EXPECT_TRUE(session.isStopped);
    EXPECT_EQ(session.fileReceiver(), nullptr);
    EXPECT_EQ(receiver->stops, 1);
    EXPECT_EQ(channel->cancels, 2);
    EXPECT_EQ(media->closed, 2);
    EXPECT_EQ(media->videoStops, 2);
    EXPECT_EQ(media->audioStops, 2);
}

}  // namespace
}  // namespace kestrune
