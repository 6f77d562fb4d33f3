/*
 * Keeps two counters, handed_ and Progress::taken, and blocks the sending thread while the gap
 * between them is too wide: with four buffers, waitForRoom() goes on at a gap of three or less.
 */
#include "core/Files/ChunkWindow.h"

#include <algorithm>

namespace kestrune {

ChunkWindow::ChunkWindow(std::size_t depth) : progress_(std::make_shared<Progress>()) {
    // A depth of 0 still gives one buffer, since buffer() takes a remainder by the count and
    // waitForRoom() subtracts one from it.
    buffers_.reserve(std::max<std::size_t>(depth, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(depth, 1); ++i)
        buffers_.push_back(std::make_shared<std::vector<uint8_t>>());
}

ChunkWindow::Wait ChunkWindow::waitForRoom(std::chrono::duration<double> timeout) {
    return waitUntil(buffers_.size() - 1, timeout);
}

ChunkWindow::Wait ChunkWindow::waitForAll(std::chrono::duration<double> timeout) { return waitUntil(0, timeout); }

ChunkWindow::Wait ChunkWindow::waitUntil(uint64_t onTheirWay, std::chrono::duration<double> timeout) {
    std::unique_lock lock(progress_->mutex);
    const bool woke = progress_->changed.wait_for(
        lock, timeout, [&] { return progress_->abandoned || handed_ - progress_->taken <= onTheirWay; });
    // Tested first, because the predicate is also true after abandon() and woke would then read as
    // ready.
    if (progress_->abandoned) return Wait::abandoned;
    return woke ? Wait::ready : Wait::stalled;
}

ChunkWindow::Completion ChunkWindow::handOver() {
    ++handed_;
    return [progress = progress_] {
        std::lock_guard lock(progress->mutex);
        ++progress->taken;
        progress->changed.notify_all();
    };
}

void ChunkWindow::abandon() {
    std::lock_guard lock(progress_->mutex);
    progress_->abandoned = true;
    progress_->changed.notify_all();
}

uint64_t ChunkWindow::taken() const {
    std::lock_guard lock(progress_->mutex);
    return progress_->taken;
}

}  // namespace kestrune
