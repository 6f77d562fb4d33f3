/*
 * Tracks sent video frames until the phone acknowledges them or they grow too old. sent appends,
 * ack removes everything up to a timestamp and yields a delay sample, and expire drops and counts
 * the rest.
 */
#include "core/Channel/VideoAckWindow.h"

#include <algorithm>

namespace kestrune {

VideoAckWindow::VideoAckWindow(std::int64_t limit, double staleAfter)
    : limit_(limit < 1 ? 1 : limit), staleAfter_(staleAfter) {
    // Room for a full window plus a few keyframes admitted beyond it, so steady sending never allocates.
    entries_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit_, 256)) + 8);
}

void VideoAckWindow::sent(std::uint64_t ts, double at) { entries_.push_back(Entry{ts, at}); }

std::optional<VideoAckWindow::Sample> VideoAckWindow::ack(std::uint64_t ts, std::optional<double> holdMs, double at) {
    // Searches from the newest entry back. With 100, 133 and 166 waiting, ack 140 measures from
    // 133 and removes 100 and 133.
    auto found = std::find_if(entries_.rbegin(), entries_.rend(), [ts](const Entry& e) { return e.ts <= ts; });
    if (found == entries_.rend()) return std::nullopt;
    const double sentAt = found->sentAt;
    std::erase_if(entries_, [ts](const Entry& e) { return e.ts <= ts; });

    double rttMs = std::max(0.0, (at - sentAt) * 1000.0);
    double netMs = rttMs;
    // An 80 ms round trip with a 30 ms hold gives 50; a negative hold is ignored.
    if (holdMs && *holdMs >= 0) netMs = std::max(0.0, rttMs - *holdMs);
    return Sample{rttMs, netMs};
}

std::int64_t VideoAckWindow::expire(double at) {
    const double stale = staleAfter_;
    auto removed = std::erase_if(entries_, [at, stale](const Entry& e) { return at - e.sentAt > stale; });
    expired_ += static_cast<std::int64_t>(removed);
    return static_cast<std::int64_t>(removed);
}

}  // namespace kestrune
