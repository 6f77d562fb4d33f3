#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kestrune::selftest {

// The trace lines of the capture self-test, one function per line. Every line but the damage ticks starts
// with "sck-selftest".

std::string preflight(bool screenAccess, bool eventPosting);
std::string contentFailed();
std::string display(int64_t id, int64_t width, int64_t height);
std::string noDisplays();

// Step A: one screenshot.
std::string screenshotOk(int64_t width, int64_t height);
std::string screenshotFailed(std::string_view error);

// Steps B, C, D: a capture stream with its label.
std::string streamFrames(std::string_view label, int64_t count);
std::string streamFailed(std::string_view label, std::string_view error);
std::string streamStopped(std::string_view label, std::string_view error);

// Step E: the XGetImage stream, with its callbacks counted by status number.
std::string tapInitFailed();
std::string tapStartFailed(std::string_view error);
std::string tapFrames(int64_t frames, const std::map<std::string, int64_t>& statuses);
// The status counts as [("0", 87), ("1", 4)]: largest count first (equal counts by status), [] when empty.
std::string statusList(const std::map<std::string, int64_t>& statuses);

// Step F: screenshot polling for `seconds` whole seconds.
std::string pollFailed(std::string_view error);
std::string pollSummary(int64_t count, int64_t seconds, double totalMs, int64_t width, int64_t height);

// Step G: the production screen streamer.
std::string streamerFailed(std::string_view error);
std::string streamerFrames(int64_t count, bool firstKeyframe);

// The screen-damage companion: the text of its labels, and the line written at ticks 1, 26, 51, ...
std::string damageLabel(int64_t tick);
bool damageTickLogged(int64_t tick);
std::string damageTick(int64_t tick);

std::string done();

}  // namespace kestrune::selftest
