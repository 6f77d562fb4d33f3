// Input latency on a private Xvfb: the time from the test peer writing an input message on its TLS
// connection to the real server (the Linux desktop's XTest input) until a recorder client on the screen
// receives the X event, on one monotonic clock (everything runs in this process). Pointer moves, key
// presses and releases, and a 100-character text (to its last character), p50/p99 over --count messages
// each, one message at a time. Beside the text: xdotool typing the same text on the same X server, from
// the moment it is started until its last character arrives (its process start and X connection are its
// path, as the phone's TLS message and the server are ours), measured in the same run. For both texts
// also the span from the first to the last character: the typing itself.
// Usage: bench_input_latency [--count N]
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/StreamingHost.h"
#include "tests/fixtures/env/X11EventRecorder.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/peer/TestPeer.h"

#include <X11/Xlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace kestrune;
using testing::RecordedInputEvent;
using Kind = RecordedInputEvent::Kind;
using Steady = std::chrono::steady_clock;

namespace {

// 100 characters of a US keyboard, capitals and shifted punctuation included.
const std::string kText =
    "The quick brown fox jumps over the lazy dog; Pack my box with FIVE dozen liquor jugs! (0123456789) k";

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double p50 = 0;
    double p99 = 0;
    size_t n = 0;
};

Figures figures(std::vector<double> samples) {
    Figures f;
    f.n = samples.size();
    if (samples.empty()) return f;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    return f;
}

void print(const char* what, const Figures& f) {
    std::printf("%-44s p50 %7.3f ms   p99 %7.3f ms   (n=%zu)\n", what, f.p50, f.p99, f.n);
}

bool isCharacter(const RecordedInputEvent& e) { return e.kind == Kind::keyPress && !e.text.empty(); }

// Waits for `count` events; empty when they did not all come within the time.
std::vector<RecordedInputEvent> take(testing::X11EventRecorder& recorder, size_t count) {
    auto events = recorder.waitFor(count, std::chrono::seconds(5));
    if (events.size() != count) return {};
    return events;
}

// How many events one typing of the text gives (presses, releases, Shift): typed once, counted until quiet.
size_t eventsPerText(testing::X11EventRecorder& recorder, const std::function<void()>& typeOnce) {
    typeOnce();
    size_t characters = 0;
    size_t total = 0;
    for (;;) {
        auto next = recorder.waitFor(1, std::chrono::milliseconds(characters == kText.size() ? 300 : 5000));
        if (next.empty()) break;
        ++total;
        if (isCharacter(next[0])) ++characters;
    }
    return characters == kText.size() ? total : 0;
}

struct TextSample {
    double latency = 0;  // start to the last character
    double span = 0;     // first character to the last
};

std::optional<TextSample> textSample(testing::X11EventRecorder& recorder, size_t perText, Steady::time_point start) {
    auto events = take(recorder, perText);
    if (events.empty()) return std::nullopt;
    std::optional<Steady::time_point> first, last;
    size_t characters = 0;
    for (const auto& e : events) {
        if (!isCharacter(e)) continue;
        if (!first) first = e.received;
        last = e.received;
        ++characters;
    }
    if (characters != kText.size()) return std::nullopt;
    return TextSample{ms(*last - start), ms(*last - *first)};
}

}  // namespace

int main(int argc, char** argv) {
    int count = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--count") count = std::max(1, std::atoi(argv[i + 1]));
    }
    if (kText.size() != 100) {
        std::fprintf(stderr, "bench_input_latency: the text has %zu characters\n", kText.size());
        return 1;
    }
    auto xserver = testing::X11TestServer::start(1920, 1080);
    if (!xserver) return 1;
    const std::string display = xserver->displayName();
    testing::ScopedVariable displayVariable("DISPLAY", display);  // for xdotool
    {
        // A key held between its press and release must not repeat.
        Display* x = XOpenDisplay(display.c_str());
        if (!x) return 1;
        XAutoRepeatOff(x);
        XCloseDisplay(x);
    }
    auto recorder = testing::X11EventRecorder::start(display, 0, 0, 1920, 1080);
    auto host = testing::StreamingHost::start(display);
    if (!recorder || !host) {
        std::fprintf(stderr, "bench_input_latency: cannot start the recorder or the server\n");
        return 1;
    }
    auto phone = host->connectPhone();
    recorder->takeAll();

    // Pointer moves: one motion event each.
    std::vector<double> pointer;
    for (int i = 0; i < count; ++i) {
        const auto start = Steady::now();
        phone->sendJson(i % 2 == 0 ? R"({"type":"input.pointer","dx":3,"dy":2})"
                                   : R"({"type":"input.pointer","dx":-3,"dy":-2})");
        auto events = take(*recorder, 1);
        if (events.empty() || events[0].kind != Kind::motion) {
            std::fprintf(stderr, "bench_input_latency: pointer move %d did not arrive\n", i);
            return 1;
        }
        pointer.push_back(ms(events[0].received - start));
    }

    // Keys: "a" down, then up, each message measured to its event.
    std::vector<double> keys;
    for (int i = 0; i < count; ++i) {
        const bool down = i % 2 == 0;
        const auto start = Steady::now();
        phone->sendJson(down ? R"({"type":"input.key","key":0,"down":true})"
                             : R"({"type":"input.key","key":0,"down":false})");
        auto events = take(*recorder, 1);
        if (events.empty() || events[0].kind != (down ? Kind::keyPress : Kind::keyRelease)) {
            std::fprintf(stderr, "bench_input_latency: key message %d did not arrive\n", i);
            return 1;
        }
        keys.push_back(ms(events[0].received - start));
    }
    if (count % 2 == 1) {
        phone->sendJson(R"({"type":"input.key","key":0,"down":false})");
        take(*recorder, 1);
    }

    // Text: our server, then xdotool, the same text.
    const std::string textMessage = nlohmann::json{{"type", "input.text"}, {"chars", kText}}.dump();
    const size_t ourEvents = eventsPerText(*recorder, [&] { phone->sendJson(textMessage); });
    const std::vector<std::string> xdotool = {"xdotool", "type", "--delay", "0", "--", kText};
    const size_t theirEvents = eventsPerText(*recorder, [&] { testing::runProgram(xdotool, std::chrono::seconds(10)); });
    if (ourEvents == 0 || theirEvents == 0) {
        std::fprintf(stderr, "bench_input_latency: the text did not arrive whole (ours %zu, xdotool %zu events)\n",
                     ourEvents, theirEvents);
        return 1;
    }
    std::vector<double> ourText, ourSpan, theirText, theirSpan;
    for (int i = 0; i < count; ++i) {
        auto start = Steady::now();
        phone->sendJson(textMessage);
        auto ours = textSample(*recorder, ourEvents, start);

        start = Steady::now();
        testing::ChildProcess typer(xdotool);
        auto theirs = textSample(*recorder, theirEvents, start);
        typer.waitExit(std::chrono::seconds(10));
        if (!ours || !theirs) {
            std::fprintf(stderr, "bench_input_latency: text %d did not arrive whole\n", i);
            return 1;
        }
        ourText.push_back(ours->latency);
        ourSpan.push_back(ours->span);
        theirText.push_back(theirs->latency);
        theirSpan.push_back(theirs->span);
    }

    std::printf("input latency, message written -> X event received (Xvfb %s, %d messages each)\n",
                display.c_str(), count);
    const Figures p = figures(pointer), k = figures(keys);
    print("pointer move (ours)", p);
    print("key press/release (ours)", k);
    const Figures ot = figures(ourText), tt = figures(theirText);
    print("100-character text, to last char (ours)", ot);
    print("100-character text, to last char (xdotool)", tt);
    print("  typing span, first->last char (ours)", figures(ourSpan));
    print("  typing span, first->last char (xdotool)", figures(theirSpan));
    std::printf("target p99 < 2 ms: pointer %s, key %s\n", p.p99 < 2 ? "met" : "NOT met", k.p99 < 2 ? "met" : "NOT met");
    std::printf("text ratio ours/xdotool: p50 %.2f, p99 %.2f (target <= 1: %s)\n", ot.p50 / tt.p50, ot.p99 / tt.p99,
                ot.p99 <= tt.p99 ? "met" : "NOT met");
    phone->close();
    return 0;
}
