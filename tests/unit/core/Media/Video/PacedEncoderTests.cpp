/*
 * Checks the path of a picture through the paced encoder: a decision is made, the encoder is
 * called if that decision says so, and the finished unit goes to the send callback or is dropped.
 * Fake encoders stand in for the real one, one following a script of failures, sizes and notices,
 * the other returning its pictures one call late. A fake link raises keyframe requests. The tests
 * read the outcome from the returned decision, the collected log lines and the list of sent units.
 * The clock is a variable that the tests move by hand.
 */
#include "core/Media/Video/PacedEncoder.h"

#include "core/Channel/VideoLinkFeedback.h"
#include "platform/Video/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

// What the fake encoder did and how its next encode goes.
struct EncoderScript {
    enum class Next { encode, noOutput, fail };
    // Holds for one encode call only; the encoder sets it back to encode as it reads it.
    Next next = Next::encode;
    std::size_t unitBytes = 100;
    std::vector<bool> forced;  // the keyframe flag of every encode call
    std::vector<int> bitrates;
    std::optional<std::string> notice;  // told by the next encode
};

// Shares its script with the test, which can therefore steer and inspect the encoder after giving
// up ownership of it.
class ScriptedEncoder final : public HevcEncoder {
public:
    explicit ScriptedEncoder(std::shared_ptr<EncoderScript> script) : script_(std::move(script)) {}
    std::optional<HevcAccessUnit> encode(const BgraPicture&, double pts, bool forceKeyframe) override {
        // Recorded before the outcome is known, so calls that fail or return nothing are listed
        // too.
        script_->forced.push_back(forceKeyframe);
        // Taking the value and resetting it in one step limits a failure to a single call; the
        // next picture encodes normally without help from the test.
        const auto next = std::exchange(script_->next, EncoderScript::Next::encode);
        if (next == EncoderScript::Next::noOutput) return std::nullopt;
        if (next == EncoderScript::Next::fail) throw std::runtime_error("x265_encoder_encode returned -1");
        bytes_.assign(script_->unitBytes, 0);
        // The time arrives in seconds and leaves in milliseconds.
        return HevcAccessUnit{bytes_, forceKeyframe, pts * 1000.0};
    }
    bool setBitrate(int kbps) override {
        script_->bitrates.push_back(kbps);
        kbps_ = kbps;
        return true;
    }
    int bitrateKbps() const override { return kbps_; }
    const HevcEncoderSettings& settings() const override { return settings_; }
    // Hands the notice over and clears it, so a second call finds nothing.
    std::optional<std::string> takeNotice() override { return std::exchange(script_->notice, std::nullopt); }

private:
    std::shared_ptr<EncoderScript> script_;
    HevcEncoderSettings settings_;
    int kbps_ = 0;
    std::vector<uint8_t> bytes_;
};

// Hands each picture out from the call after the one that submitted it, as an encoder with pictures in
// flight does.
class LateEncoder final : public HevcEncoder {
public:
    std::optional<HevcAccessUnit> encode(const BgraPicture&, double pts, bool forceKeyframe) override {
        // The earlier picture is set aside before the new one takes its place. The first call has
        // none to return and gives an empty result.
        const auto previous = held_;
        held_ = std::make_pair(pts, forceKeyframe);
        if (!previous) return std::nullopt;
        // Time and keyframe flag belong to the held picture, not to the one passed in this call.
        return HevcAccessUnit{bytes_, previous->second, previous->first * 1000.0};
    }
    bool setBitrate(int) override { return true; }
    int bitrateKbps() const override { return 8000; }
    const HevcEncoderSettings& settings() const override { return settings_; }
    // Tells an empty result caused by delay from a real failure: after the first call one picture
    // is still inside.
    int picturesInFlight() const override { return held_ ? 1 : 0; }

private:
    std::optional<std::pair<double, bool>> held_;
    HevcEncoderSettings settings_;
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(10, 0);
};

// A link that is never busy and reports no pressure, so a keyframe request is the only thing it
// contributes.
class KeyframeLink final : public VideoLinkFeedback {
public:
    bool isBusy() override { return false; }
    bool pacesEveryCapture() override { return false; }
    bool takePressureSample() override { return false; }
    // Reading the request also clears it, so one request leads to one keyframe.
    bool takeKeyframeRequest() override { return keyframeRequest.exchange(false); }
    std::atomic<bool> keyframeRequest{false};
};

class PacedEncoderFixture : public ::testing::Test {
protected:
    // The callbacks capture this fixture and read its clock and lists at every call, so the
    // returned encoder must not outlive the fixture.
    PacedEncoder make(PacedEncoder::Limits limits = {}) {
        PacedEncoder encoder([this] { return now; }, [this](std::string_view line) { logs.emplace_back(line); },
                             limits, [this](const HevcAccessUnit& unit) { sent.push_back(unit.keyframe); });
        // The fake encoder gets its own pointer to the current script. A test that replaces the
        // script has to do so before calling make, or its settings reach nobody.
        encoder.install(std::make_unique<ScriptedEncoder>(script));
        return encoder;
    }
    // Offers a changed picture a tenth of a second after the previous one.
    EncodeScheduler::Decision offer(PacedEncoder& encoder) {
        now += 0.1;
        // The same clock value serves as the picture's time, and the link is given as not busy.
        return encoder.encode(picture, now, true, false);
    }
    bool logged(const std::string& text) const {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // Read by the encoder's clock callback; time stands still unless a test moves it.
    double now = 50.0;
    std::shared_ptr<EncoderScript> script = std::make_shared<EncoderScript>();
    PixelBufferRef picture = std::make_shared<HeapPixelBuffer>(8, 8);
    std::vector<std::string> logs;
    std::vector<bool> sent;  // keyframe flag of every unit handed on
};

TEST_F(PacedEncoderFixture, AKeyframeTheEncoderLosesIsForcedOnTheNextPicture) {
    struct Case {
        EncoderScript::Next failure;
        const char* log;
    };
    const Case cases[] = {
        {EncoderScript::Next::noOutput, "libx265 encode failed: no output"},
        {EncoderScript::Next::fail, "libx265 encode failed: x265_encoder_encode returned -1"},
    };
    for (const auto& c : cases) {
        // A fresh script, empty lists and a new encoder keep the cases apart; only the clock runs
        // on.
        script = std::make_shared<EncoderScript>();
        logs.clear();
        sent.clear();
        auto encoder = make();
        script->next = c.failure;
        // The decision is returned as a keyframe even though the encoder lost it, and its
        // exception does not reach the caller.
        EXPECT_TRUE(offer(encoder).isKeyframe());
        EXPECT_TRUE(logged(c.log)) << c.log;
        EXPECT_TRUE(offer(encoder).isKeyframe()) << c.log;
        EXPECT_FALSE(offer(encoder).isKeyframe()) << c.log;
        // Three offers but two units: the first keyframe was lost, the second offer repeated it
        // and the third was an ordinary picture.
        EXPECT_EQ(sent, (std::vector<bool>{true, false})) << c.log;
        // A lost delta frame asks for nothing.
        script->next = c.failure;
        EXPECT_FALSE(offer(encoder).isKeyframe());
        EXPECT_FALSE(offer(encoder).isKeyframe()) << c.log;
    }
}

TEST_F(PacedEncoderFixture, TheLinksRecoveryRequestForcesAKeyframeBetweenPeriodicOnes) {
    auto encoder = make();
    auto link = std::make_shared<KeyframeLink>();
    encoder.attach(link, nullptr);
    // These two use up the initial keyframe and send one ordinary picture, so the keyframe that
    // follows can only come from the request.
    offer(encoder);
    offer(encoder);
    link->keyframeRequest = true;
    EXPECT_TRUE(offer(encoder).isKeyframe());
    EXPECT_TRUE(logged("send backlog drained after drops — forcing recovery IDR"));
    EXPECT_FALSE(offer(encoder).isKeyframe());
}

// A step of the encoder's parallelism is told once, to the notice handler when there is one (the session's
// log), else to the streamer's log; the picture that brought it is sent as usual.
TEST_F(PacedEncoderFixture, TheEncodersNoticeIsToldOnceWhereItIsAsked) {
    const std::string step = "encoder parallelism wavefront -> slices (encode 19.2 ms of 16.7 ms)";
    for (const bool handled : {false, true}) {
        logs.clear();
        sent.clear();
        // Declared before the encoder, so it is destroyed after it and the handler's reference
        // stays valid.
        std::vector<std::string> notices;
        auto encoder = make();
        if (handled) encoder.setNoticeHandler([&](std::string_view line) { notices.emplace_back(line); });
        offer(encoder);
        script->notice = step;
        offer(encoder);
        // One more picture after the notice, to show that it is not told again.
        offer(encoder);
        const auto count = std::count(logs.begin(), logs.end(), step);
        EXPECT_EQ(count, handled ? 0 : 1) << handled;
        EXPECT_EQ(notices, handled ? std::vector<std::string>{step} : std::vector<std::string>{}) << handled;
        EXPECT_EQ(sent.size(), 3u) << handled;
    }
}

TEST_F(PacedEncoderFixture, AnOversizedUnitAtTheFloorRateIsDroppedWithoutARateChange) {
    auto encoder = make({1000, 100});
    // Starts at 100 kbps, which leaves no lower rate to go to when a unit turns out too large.
    encoder.reset(100);
    script->unitBytes = 5000;
    offer(encoder);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(script->bitrates.empty()) << "the rate is already the least one";
    EXPECT_EQ(encoder.currentKbps(), 100);
    EXPECT_TRUE(logged("access unit of 5000B exceeds the frame limit — dropped; bitrate 100 kbps"));
    EXPECT_FALSE(logged("set failed"));
    // 500 bytes fit within the limit that 5000 bytes exceeded.
    script->unitBytes = 500;
    offer(encoder);
    // Only the second unit was sent. The first was a keyframe, and losing it makes the next
    // picture a keyframe again, since a receiver could not decode a delta without it.
    EXPECT_EQ(sent, (std::vector<bool>{true})) << "the dropped unit is replaced by a keyframe";
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// An encoder that hands pictures out late: the first empty result is no failure, and once the screen
// stops changing one more (unchanged) picture is encoded to bring the last change out, and no more.
TEST(PacedEncoderLateOutput, TheLastChangeIsPushedOutByOneUnchangedPictureAndNothingMore) {
    double now = 10;
    std::vector<double> sentPts;
    std::vector<std::string> logs;
    PacedEncoder encoder([&] { return now; }, [&](std::string_view line) { logs.emplace_back(line); }, {},
                         [&](const HevcAccessUnit& unit) { sentPts.push_back(unit.ptsMs); });
    encoder.install(std::make_unique<LateEncoder>());
    PixelBufferRef picture = std::make_shared<HeapPixelBuffer>(8, 8);
    EXPECT_TRUE(encoder.encode(picture, 1.0, true, false).isKeyframe());
    // The picture went in but nothing came out, so its change is still inside the encoder.
    EXPECT_TRUE(encoder.holdsChange());
    now += 0.1;
    EXPECT_FALSE(encoder.encode(picture, 1.1, true, false).isKeyframe()) << "no keyframe asked again";
    // The second call brought out the first picture, with its own time of 1.0 s.
    EXPECT_EQ(sentPts, (std::vector<double>{1000}));
    for (const auto& line : logs) EXPECT_EQ(line.find("encode failed"), std::string::npos) << line;

    now += 0.1;
    // An unchanged picture would normally be skipped; it is encoded here because the change from
    // 1.1 is still held.
    EXPECT_TRUE(encoder.encode(picture, 1.2, false, false).isEncode()) << "the push";
    EXPECT_EQ(sentPts, (std::vector<double>{1000, 1100}));
    // The unchanged picture from 1.2 is now the one inside, but it carries no change, so it does
    // not call for another push.
    EXPECT_FALSE(encoder.holdsChange());
    now += 0.1;
    EXPECT_EQ(encoder.encode(picture, 1.3, false, false), EncodeScheduler::Decision::skipUnchanged());
    // The picture from 1.2 stays in the encoder unsent.
    EXPECT_EQ(sentPts.size(), 2u);
}

}  // namespace
}  // namespace kestrune
