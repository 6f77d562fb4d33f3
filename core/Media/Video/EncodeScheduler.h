#pragma once

#include <optional>

namespace kestrune {

// Decides, for each picture offered to the encoder, between a keyframe, a delta frame and a skip.
// A keyframe is never skipped for a busy link, and an unchanged screen still gets a keyframe every
// keyframeInterval seconds. Plain value, owned and used by one serial queue.
struct EncodeScheduler {
    class Decision {
    public:
        enum class Kind { encode, skipUnchanged, skipBusy };

        static constexpr Decision encode(bool keyframe) { return Decision(Kind::encode, keyframe); }
        static constexpr Decision skipUnchanged() { return Decision(Kind::skipUnchanged, false); }
        static constexpr Decision skipBusy() { return Decision(Kind::skipBusy, false); }

        constexpr Kind kind() const { return kind_; }
        constexpr bool isEncode() const { return kind_ == Kind::encode; }
        constexpr bool isKeyframe() const { return kind_ == Kind::encode && keyframe_; }
        constexpr bool isSkip() const { return kind_ != Kind::encode; }

        friend constexpr bool operator==(const Decision& a, const Decision& b) {
            return a.kind_ == b.kind_ && (a.kind_ != Kind::encode || a.keyframe_ == b.keyframe_);
        }

    private:
        constexpr Decision(Kind kind, bool keyframe) : kind_(kind), keyframe_(keyframe) {}
        Kind kind_;
        bool keyframe_;
    };

    double keyframeInterval = 2.0;
    std::optional<double> lastKeyAt;
    bool keyRequested = true;

    explicit EncodeScheduler(double keyframeInterval = 2.0) : keyframeInterval(keyframeInterval) {}

    Decision decide(double now, bool changed, bool linkBusy);
    // Seconds until the next periodic keyframe; 0 when one is due now or requested.
    double secondsUntilKeyframe(double now) const;
    bool isKeyframeDue(double now) const;
    void requestKeyframe() { keyRequested = true; }

    friend bool operator==(const EncodeScheduler&, const EncodeScheduler&) = default;
};

const char* toString(EncodeScheduler::Decision::Kind kind);

}  // namespace kestrune
