/*
 * Keeps timed samples in a ring of fixed size and answers nearest-rank percentiles over those live
 * at a given time. add() drops dead samples from the front, then gives up the oldest one if the
 * ring is still full. count() and percentile() remove nothing; they test each sample against the
 * time they are given.
 */
#include "core/Channel/RollingPercentiles.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// The nearest rank is ceil(n * p), less one for the index. With n = 10, p = 0.5 gives index 4 and
// p = 0.95 gives index 9. NaN counts as 0. n must not be 0, since n - 1 would wrap around; the
// callers return early when empty.
std::size_t rankIndex(std::size_t n, double p) {
    if (std::isnan(p) || p < 0) p = 0;
    if (p > 1) p = 1;
    double rank = std::ceil(static_cast<double>(n) * p);
    double index = rank - 1;
    if (index < 0) index = 0;
    if (index > static_cast<double>(n - 1)) index = static_cast<double>(n - 1);
    return static_cast<std::size_t>(index);
}

}  // namespace

// At least one slot is needed, because the ring's size is the divisor in every index step.
RollingPercentiles::RollingPercentiles(double window, std::int64_t maxSamples)
    : window_(window), ring_(static_cast<std::size_t>(maxSamples < 1 ? 1 : maxSamples)) {}

void RollingPercentiles::prune(double now) {
    // Samples arrive in time order, so the dead ones are at the front. A sample stamped out of order by
    // a racing thread is still judged one by one where values are read.
    while (size_ > 0 && !isLive(ring_[head_], now)) {
        head_ = (head_ + 1) % ring_.size();
        --size_;
    }
}

void RollingPercentiles::add(double v, double t) {
    prune(t);
    if (size_ == ring_.size()) {
        head_ = (head_ + 1) % ring_.size();
        --size_;
    }
    // With 4 slots, head_ 3 and size_ 2, the sample goes to slot (3 + 2) % 4 = 1.
    ring_[(head_ + size_) % ring_.size()] = Sample{t, v};
    ++size_;
}

std::int64_t RollingPercentiles::count(double now) const {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < size_; ++i) n += isLive(at(i), now) ? 1 : 0;
    return n;
}

std::optional<double> RollingPercentiles::percentile(double p, double now, std::vector<double>& scratch) const {
    scratch.clear();
    for (std::size_t i = 0; i < size_; ++i) {
        if (isLive(at(i), now)) scratch.push_back(at(i).v);
    }
    if (scratch.empty()) return std::nullopt;
    auto nth = scratch.begin() + static_cast<std::ptrdiff_t>(rankIndex(scratch.size(), p));
    // Only the wanted rank has to be in place, so a full sort is avoided; scratch is left
    // reordered.
    std::nth_element(scratch.begin(), nth, scratch.end());
    return *nth;
}

std::optional<double> RollingPercentiles::percentile(double p, double now) const {
    std::vector<double> scratch;
    scratch.reserve(size_);
    return percentile(p, now, scratch);
}

std::vector<RollingPercentiles::Sample> RollingPercentiles::samples() const {
    std::vector<Sample> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) out.push_back(at(i));
    return out;
}

std::optional<double> RollingPercentiles::nearestRank(std::span<const double> ascending, double p) {
    if (ascending.empty()) return std::nullopt;
    // The order of the values is not checked; unsorted input gives a wrong result.
    return ascending[rankIndex(ascending.size(), p)];
}

bool operator==(const RollingPercentiles& a, const RollingPercentiles& b) {
    if (a.window_ != b.window_ || a.ring_.size() != b.ring_.size() || a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
        if (!(a.at(i) == b.at(i))) return false;
    }
    return true;
}

}  // namespace kestrune
