/*
 * Turns JSON into messages with the real codec, passes them to an InputMessageHandler and checks
 * the injector calls and log lines that result. A recording injector shows what the handler asks
 * for before any limits are applied. The last test puts a real InputController behind the handler
 * instead, to follow a key from its message to the posted events and the held record.
 */
#include "core/Input/InputController.h"
#include "core/Input/InputMessageHandler.h"
#include "core/Protocol/MessageCodec.h"
#include "tests/fixtures/fakes/FakeDisplayListing.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"
#include "tests/fixtures/fakes/RecordingInputEvents.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune {
namespace {

// Writes each call as one line.
class RecordingInjector final : public InputInjecting {
public:
    bool isTrusted() const override { return trusted; }
    void moveCursor(double dx, double dy) override { add("move " + num(dx) + " " + num(dy)); }
    void moveCursorToNormalized(double x, double y, int64_t display) override {
        add("moveTo " + num(x) + " " + num(y) + " " + std::to_string(display));
    }
    void click(const std::string& button, int64_t count) override { add("click " + button + " " + std::to_string(count)); }
    void drag(const std::string& button, bool down) override { add("drag " + button + (down ? " down" : " up")); }
    // The phase is written as its enum number, and only when there is one, so a scroll without a
    // phase differs from one with phase 0.
    void scroll(double dx, double dy, ScrollUnit unit, std::optional<ScrollPhase> phase) override {
        add("scroll " + num(dx) + " " + num(dy) + (unit == ScrollUnit::px ? " px" : " line") +
            (phase ? " phase" + std::to_string(int(*phase)) : ""));
    }
    void key(int64_t keycode, bool down, const std::vector<std::string>& mods) override {
        std::string line = "key " + std::to_string(keycode) + (down ? " down" : " up");
        for (const auto& m : mods) line += " " + m;
        add(line);
    }
    void type(const std::string& text) override { add("type " + text); }

    // Uses the handler's own number format, so a whole number reads "3.0" here just as in the log
    // lines.
    static std::string num(double v) { return InputMessageHandler::logNumber(v); }
    void add(std::string line) { calls.push_back(std::move(line)); }
    bool trusted = true;
    std::vector<std::string> calls;
};

struct Fixture {
    // Takes the full path from JSON text to handler, so a wrong default in the codec shows up here
    // as a wrong call.
    void handle(std::string_view json) { handler.handle(MessageCodec::decode(json), *session); }

    std::shared_ptr<RecordingInjector> input = std::make_shared<RecordingInjector>();
    std::vector<std::string> logs;
    // The log callback captures this, and both input and logs must be declared before the handler
    // that uses them.
    InputMessageHandler handler{input, [this](std::string_view line) { logs.emplace_back(line); }};
    std::shared_ptr<Session> session = std::make_shared<Session>(std::make_shared<testing::RecordingChannel>());
};

TEST(InputMessageHandler, ForwardsEachInputMessageUnchanged) {
    Fixture f;
    struct Case {
        const char* json;
        const char* call;
    };
    // The rows also fix what a left-out field means: display 0, count 1, down, and lines as the
    // scroll unit. Odd values such as count -4 or key 99999 are passed on as they are, since
    // limiting them is left to the injector.
    const std::vector<Case> cases = {
        {R"({"type":"input.pointer","dx":3,"dy":-1.5})", "move 3.0 -1.5"},
        {R"({"type":"input.pointerTo","x":0.25,"y":1})", "moveTo 0.25 1.0 0"},
        {R"({"type":"input.pointerTo","x":0.5,"y":0.5,"display":2})", "moveTo 0.5 0.5 2"},
        {R"({"type":"input.click","button":"left"})", "click left 1"},
        {R"({"type":"input.click","button":"right","count":-4})", "click right -4"},
        {R"({"type":"input.drag","button":"middle"})", "drag middle down"},
        {R"({"type":"input.drag","button":"right","down":false})", "drag right up"},
        {R"({"type":"input.scroll","dx":0,"dy":-3})", "scroll 0.0 -3.0 line"},
        {R"({"type":"input.scroll","dx":1,"dy":2,"unit":"px","phase":"momentumEnd"})", "scroll 1.0 2.0 px phase4"},
        {R"({"type":"input.key","key":36})", "key 36 down"},
        {R"({"type":"input.key","key":99999,"down":false,"mods":["cmd","shift"]})", "key 99999 up cmd shift"},
        {R"({"type":"input.text","chars":"h\u00e9"})", "type h\u00e9"},
    };
    for (const auto& c : cases) {
        f.input->calls.clear();
        f.handle(c.json);
        EXPECT_EQ(f.input->calls, std::vector<std::string>{c.call}) << c.json;
    }
    // Other messages are not the handler's; it never answers.
    f.input->calls.clear();
    // Shares the "input." prefix but is not one of the seven types the handler takes, so the
    // prefix alone does not decide.
    f.handle(R"({"type":"input.action","name":"missionControl"})");
    f.handle(R"({"type":"ping","id":1,"t":2})");
    EXPECT_TRUE(f.input->calls.empty());
    EXPECT_TRUE(std::static_pointer_cast<testing::RecordingChannel>(f.session->channel())->messages().empty());
    // Equal to the number of different message types in the table above; a new type needs a row
    // there and a new count here.
    EXPECT_EQ(f.handler.handledTypes().count(), 7u);
}

TEST(InputMessageHandler, LogsEachPointerMoveWithTheTrustState) {
    Fixture f;
    f.handle(R"({"type":"input.pointer","dx":3,"dy":-1.5})");
    // Trust is looked up for each move, not once at the start, so the second log line already says
    // false.
    f.input->trusted = false;
    f.handle(R"({"type":"input.pointer","dx":0.1,"dy":100000})");
    f.handle(R"({"type":"input.click","button":"left"})");
    // Three messages but two lines: the click is not logged.
    EXPECT_EQ(f.logs, (std::vector<std::string>{"input trusted=true pointer 3.0,-1.5",
                                                 "input trusted=false pointer 0.1,100000.0"}));
    // Not trusted: the move is still asked for.
    EXPECT_EQ(f.input->calls[1], "move 0.1 100000.0");
}

TEST(InputMessageHandler, NumbersInTheLogLineReadBackExactly) {
    struct Case {
        double value;
        const char* text;
    };
    // The text is the shortest that reads back as the same double, with ".0" added to whole
    // numbers. Exponents appear at 1e16 and at 0.00001, but not at 0.0001. Negative zero keeps its
    // sign.
    const std::vector<Case> cases = {{3, "3.0"},     {-1.5, "-1.5"}, {0, "0.0"},     {-0.0, "-0.0"},
                                     {0.1, "0.1"},   {1e20, "1e+20"}, {1.0 / 3, "0.3333333333333333"},
                                     {123456789, "123456789.0"}, {1e16, "1e+16"}, {0.00001, "1e-05"},
                                     {0.0001, "0.0001"}, {-2.5e-7, "-2.5e-07"}};
    for (const auto& c : cases) EXPECT_EQ(InputMessageHandler::logNumber(c.value), c.text) << c.value;
}

TEST(InputMessageHandler, AKeyWithoutDownStaysHeldUntilReleased) {
    auto events = std::make_shared<testing::RecordingInputEvents>();
    // Built without a log callback. The display listing is left at its default, whose middle is
    // the 960,540 expected below.
    auto controller = std::make_shared<InputController>(events, std::make_shared<testing::FakeDisplayListing>());
    InputMessageHandler handler(controller);
    auto session = std::make_shared<Session>(std::make_shared<testing::RecordingChannel>());
    // With no "down" in the message the key goes down, and no release follows by itself. The
    // pointer move in between leaves it held.
    handler.handle(MessageCodec::decode(R"({"type":"input.key","key":56})"), *session);
    handler.handle(MessageCodec::decode(R"({"type":"input.pointerTo","x":0.5,"y":0.5})"), *session);
    EXPECT_EQ(controller->currentHeld(), (HeldInput{{}, {}, {56}}));
    // Handing the controller its own record lets go of everything it still holds, here just key
    // 56.
    controller->releaseHeld(controller->currentHeld());
    EXPECT_EQ(events->events(), (std::vector<std::string>{"key 56 down 0x20000", "motion 960,540", "key 56 up 0x0"}));
}

}  // namespace
}  // namespace kestrune
