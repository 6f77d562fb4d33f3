#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune {

// The video frames sent and not yet acknowledged by the phone, in sending order. Acknowledgements
// are cumulative; unacknowledged frames expire after staleAfter seconds. Plain value, guarded by its
// owner (the send gate).
class VideoAckWindow {
public:
    struct Entry {
        std::uint64_t ts;  // frame timestamp, ms
        double sentAt;     // clock time of admission, seconds
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Sample {
        double rttMs;  // admission to acknowledgement
        double netMs;  // rttMs less the phone's hold time
        friend bool operator==(const Sample&, const Sample&) = default;
    };

    // limit below 1 becomes 1.
    VideoAckWindow(std::int64_t limit, double staleAfter);

    std::int64_t limit() const { return limit_; }
    double staleAfter() const { return staleAfter_; }
    std::int64_t expired() const { return expired_; }
    std::int64_t unacked() const { return static_cast<std::int64_t>(entries_.size()); }
    bool isFull() const { return unacked() >= limit_; }
    const std::vector<Entry>& entries() const { return entries_; }

    void sent(std::uint64_t ts, double at);
    // Acknowledges every entry up to ts. Nothing when no entry is that old.
    std::optional<Sample> ack(std::uint64_t ts, std::optional<double> holdMs, double at);
    // Removes the entries older than staleAfter; returns how many.
    std::int64_t expire(double at);
    // Empties the entries; the expired total stays.
    void reset() { entries_.clear(); }

    friend bool operator==(const VideoAckWindow&, const VideoAckWindow&) = default;

private:
    std::int64_t limit_;
    double staleAfter_;
    std::vector<Entry> entries_;
    std::int64_t expired_ = 0;
};

}  // namespace kestrune
