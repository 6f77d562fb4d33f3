/*
 * Builds the text of the capture self-test's trace lines from plain values. The functions keep no
 * state and write nothing themselves; each returns a string for its caller to emit. Booleans go
 * through `flag` and picture sizes through `size`, so they are spelled the same in every line that
 * carries them.
 */
#include "core/App/CaptureSelfTestLines.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kestrune::selftest {

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

std::string size(int64_t width, int64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

std::string preflight(bool screenAccess, bool eventPosting) {
    return std::string("sck-selftest: preflight=") + flag(screenAccess) + " postEvent=" + flag(eventPosting);
}

std::string contentFailed() { return "sck-selftest: shareable content FAILED"; }

std::string display(int64_t id, int64_t width, int64_t height) {
    return "sck-selftest display: id=" + std::to_string(id) + " " + size(width, height);
}

std::string noDisplays() { return "sck-selftest: no displays"; }

std::string screenshotOk(int64_t width, int64_t height) { return "sck-selftest A: screenshot OK " + size(width, height); }

// The view is copied into a std::string so that + can join it; the result does not depend on the
// caller's buffer afterwards.
std::string screenshotFailed(std::string_view error) {
    return "sck-selftest A: screenshot FAILED: " + std::string(error);
}

std::string streamFrames(std::string_view label, int64_t count) {
    return "sck-selftest " + std::string(label) + ": frames=" + std::to_string(count);
}

std::string streamFailed(std::string_view label, std::string_view error) {
    return "sck-selftest " + std::string(label) + ": FAILED: " + std::string(error);
}

std::string streamStopped(std::string_view label, std::string_view error) {
    return "sck-selftest " + std::string(label) + ": stopped: " + std::string(error);
}

std::string tapInitFailed() { return "sck-selftest E: XGetImage stream init FAILED"; }

std::string tapStartFailed(std::string_view error) { return "sck-selftest E: start err=" + std::string(error); }

std::string tapFrames(int64_t frames, const std::map<std::string, int64_t>& statuses) {
    return "sck-selftest E: XGetImage stream frames=" + std::to_string(frames) + " statuses=" + statusList(statuses);
}

// Copies the map into a vector because a map can only be ordered by key. For example {"0": 4, "1":
// 87, "3": 4} gives [("1", 87), ("0", 4), ("3", 4)]. Keys compare as text, so among equal counts
// "10" would come before "2".
std::string statusList(const std::map<std::string, int64_t>& statuses) {
    std::vector<std::pair<std::string, int64_t>> pairs(statuses.begin(), statuses.end());
    // The map is ordered by status already; a stable sort keeps that order among equal counts.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) text += ", ";
        text += "(\"" + pairs[i].first + "\", " + std::to_string(pairs[i].second) + ")";
    }
    return text + "]";
}

std::string pollFailed(std::string_view error) { return "sck-selftest F: FAILED: " + std::string(error); }

std::string pollSummary(int64_t count, int64_t seconds, double totalMs, int64_t width, int64_t height) {
    // Whole-number division drops the fraction: 95 pictures in 3 seconds give 31 fps. Zero or
    // negative seconds give 0 instead of a division by zero.
    const int64_t fps = seconds > 0 ? count / seconds : 0;
    // With no pictures the divisor becomes 1, so a total of 0 ms gives a mean of 0.
    const double mean = totalMs / static_cast<double>(std::max<int64_t>(count, 1));
    // Converting an infinite or NaN double to an integer is undefined, so such a mean is shown as
    // 0. A finite one is cut, not rounded: 10.9 becomes 10.
    const int64_t meanMs = std::isfinite(mean) ? static_cast<int64_t>(mean) : 0;
    return "sck-selftest F: screenshot-poll " + std::to_string(count) + " in " + std::to_string(seconds) + "s (" +
           std::to_string(fps) + " fps), mean " + std::to_string(meanMs) + " ms, size " + size(width, height);
}

std::string streamerFailed(std::string_view error) { return "sck-selftest G: FAILED: " + std::string(error); }

std::string streamerFrames(int64_t count, bool firstKeyframe) {
    return "sck-selftest G: ScreenStreamer frames=" + std::to_string(count) + " firstKey=" + flag(firstKeyframe);
}

std::string damageLabel(int64_t tick) { return "sck-damage " + std::to_string(tick); }

// The remainder must be 1, so tick 0 is not logged and the first tick is.
bool damageTickLogged(int64_t tick) { return tick % 25 == 1; }

std::string damageTick(int64_t tick) { return "damage tick " + std::to_string(tick) + " alive"; }

std::string done() { return "sck-selftest: done"; }

}  // namespace kestrune::selftest
