/*
 * Chooses how libx265 splits its work, using nothing but the workload, the current choice and the
 * measured pace. next() walks the table of steps and takes the first one after the current step
 * that usable() accepts. The small getters at the end turn the choice into encoder settings.
 */
#include "platform/Video/EncoderThreadingPlan.h"

#include <array>
#include <utility>

namespace kestrune {

namespace {

// The order must follow the enum's, since next() takes the first usable entry that compares
// greater than the current one; with the last two swapped, slices would be passed over.
constexpr std::array<std::pair<EncoderParallelism, std::string_view>, 4> kNames = {{
    {EncoderParallelism::wavefront, "wavefront"},
    {EncoderParallelism::parallelAnalysis, "parallel-analysis"},
    {EncoderParallelism::slices, "slices"},
    {EncoderParallelism::frameThreads, "frame-threads"},
}};

// libx265 codes 32x32 CTUs at the preset we use; a slice shorter than a few CTU rows has too little
// wavefront of its own to pay for the prediction it loses at its edges.
constexpr int kCtuSize = 32;
constexpr int kMinRowsPerSlice = 4;

}  // namespace

std::string_view nameOf(EncoderParallelism parallelism) {
    for (const auto& [value, name] : kNames)
        if (value == parallelism) return name;
    return "wavefront";
}

std::optional<EncoderParallelism> parallelismNamed(std::string_view name) {
    for (const auto& [value, known] : kNames)
        if (known == name) return value;
    return std::nullopt;
}

bool EncoderThreadingPlan::usable(EncoderParallelism parallelism, const EncoderWorkload& workload) {
    const bool lateOutputPays = workload.cores >= 4 && workload.fps >= delayedOutputMinFps;
    switch (parallelism) {
        case EncoderParallelism::wavefront:
            return true;
        case EncoderParallelism::parallelAnalysis:
            return false;
        case EncoderParallelism::slices:
            // Four slices of four rows need 16 whole CTU rows: 1080 / 32 = 33 passes, 480 / 32 =
            // 15 does not, and next() then goes on to frame threads.
            return lateOutputPays && workload.height / kCtuSize >= sliceCount * kMinRowsPerSlice;
        case EncoderParallelism::frameThreads:
            return lateOutputPays;
    }
    return false;
}

EncoderThreadingPlan EncoderThreadingPlan::initial(const EncoderWorkload&) {
    return EncoderThreadingPlan{EncoderParallelism::wavefront};
}

EncoderThreadingPlan EncoderThreadingPlan::next(const EncoderWorkload& workload, EncoderParallelism current,
                                                const EncoderPace& pace) {
    const EncoderThreadingPlan stay{current};
    // Both limits are inclusive: exactly 3 s open and 2 s over budget already allow a step.
    if (pace.secondsSinceOpen < settleSeconds || pace.overBudgetSeconds < sustainSeconds) return stay;
    for (const auto& [candidate, name] : kNames) {
        if (candidate > current && usable(candidate, workload)) return EncoderThreadingPlan{candidate};
    }
    return stay;
}

int EncoderThreadingPlan::frameThreads() const { return parallelism == EncoderParallelism::frameThreads ? 2 : 1; }

bool EncoderThreadingPlan::parallelAnalysis() const { return parallelism == EncoderParallelism::parallelAnalysis; }

int EncoderThreadingPlan::slices() const { return parallelism == EncoderParallelism::slices ? sliceCount : 1; }

}  // namespace kestrune
