#pragma once

#include <optional>
#include <string_view>

namespace kestrune {

// How libx265 spreads one stream's work over the cores.
enum class EncoderParallelism {
    wavefront,         // one frame at a time, its CTU rows in parallel; no latency added
    parallelAnalysis,  // and each block's mode decision and motion search split among the workers
    slices,            // one frame cut into four slices whose rows start together; a frame late
    frameThreads,      // two frames in flight, rows in parallel; one to two frames late
};

std::string_view nameOf(EncoderParallelism parallelism);
std::optional<EncoderParallelism> parallelismNamed(std::string_view name);

// What one encoder is asked to do and has to do it with.
struct EncoderWorkload {
    int width = 0;
    int height = 0;
    int fps = 0;
    int cores = 1;  // CPUs the process may run on
};

// What the running encoder has measured about itself.
struct EncoderPace {
    double overBudgetSeconds = 0;  // how long its encode time has stayed above the frame interval's share
    double secondsSinceOpen = 0;   // since the encoder with the current choice was opened
};

// The parallelism a stream runs with, and the rule that changes it.
//
// A stream starts with wavefront rows, which add no latency. When the encoder's own measurements show
// that it has not kept up with the pictures it is given, at most the requested frame rate (EncodePaceMeter),
// for `sustainSeconds` (after `settleSeconds` on
// the current choice, so the keyframe and warm-up of a fresh encoder do not count), it moves one step up
// the ladder: slices, then two frame threads. It never steps down in a stream, so it changes at most
// twice and cannot oscillate; a new stream starts again at the bottom.
//
// Both steps hand each picture out a call or two late, so they are taken only where that latency is
// small beside the frame interval (high frame rates) and there are cores for them to fill; slices come
// first, as they cost less latency. Parallel analysis is never chosen: measured at the preset we use, it
// costs a third to a half more CPU per frame and brings the frame rate down.
struct EncoderThreadingPlan {
    static constexpr double settleSeconds = 3;
    static constexpr double sustainSeconds = 2;
    // Share of the frame interval the encode may take before it counts as over budget: the rest of the
    // frame's path (capture hand-over, framing, sending) runs on the same clock.
    static constexpr double budgetShare = 0.85;
    // The least frame rate at which a picture handed out late is worth its frame interval of latency.
    static constexpr int delayedOutputMinFps = 50;
    static constexpr int sliceCount = 4;

    EncoderParallelism parallelism = EncoderParallelism::wavefront;

    // The choice a new stream opens with.
    static EncoderThreadingPlan initial(const EncoderWorkload& workload);
    // The choice to run with now, given the current one and how the encoder keeps up.
    static EncoderThreadingPlan next(const EncoderWorkload& workload, EncoderParallelism current,
                                     const EncoderPace& pace);
    // Whether the plan may choose the step for this workload.
    static bool usable(EncoderParallelism parallelism, const EncoderWorkload& workload);

    // libx265's settings for the choice.
    int frameThreads() const;
    bool parallelAnalysis() const;
    int slices() const;

    friend bool operator==(const EncoderThreadingPlan&, const EncoderThreadingPlan&) = default;
};

}  // namespace kestrune
