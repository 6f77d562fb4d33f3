#include "core/Protocol/FrameBodyPool.h"

#include <algorithm>
#include <utility>

namespace kestrune {

std::shared_ptr<FrameBodyPool> FrameBodyPool::create(std::size_t maxKeptBytes) {
    return std::shared_ptr<FrameBodyPool>(new FrameBodyPool(maxKeptBytes));
}

std::vector<uint8_t> FrameBodyPool::take(std::size_t length) {
    std::vector<uint8_t> buffer;
    if (length >= smallestKept) {
        std::lock_guard lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity() >= length && (best == kept_.end() || it->capacity() < best->capacity())) best = it;
        }
        if (best != kept_.end()) {
            buffer = std::move(*best);
            keptBytes_ -= buffer.capacity();
            kept_.erase(best);
        }
    }
    buffer.clear();
    buffer.reserve(length);
    return buffer;
}

void FrameBodyPool::give(std::vector<uint8_t>&& body) {
    std::vector<uint8_t> given = std::move(body);
    body = {};
    const std::size_t room = given.capacity();
    if (room < smallestKept || room > maxKeptBytes_) return;
    std::lock_guard lock(mutex_);
    // Room is made by letting smaller buffers go, the smallest first; when even that would not make room, the
    // given buffer is the one let go.
    std::size_t smaller = 0;
    for (const auto& kept : kept_)
        if (kept.capacity() <= room) smaller += kept.capacity();
    if (keptBytes_ - smaller + room > maxKeptBytes_) return;
    while (keptBytes_ + room > maxKeptBytes_) {
        auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        keptBytes_ -= smallest->capacity();
        kept_.erase(smallest);
    }
    keptBytes_ += room;
    kept_.push_back(std::move(given));
}

namespace {

// A shared body and the pool it goes back to.
struct SharedBody {
    std::vector<uint8_t> body;
    std::weak_ptr<FrameBodyPool> pool;

    SharedBody(std::vector<uint8_t>&& bytes, std::weak_ptr<FrameBodyPool> owner)
        : body(std::move(bytes)), pool(std::move(owner)) {}
    SharedBody(const SharedBody&) = delete;
    SharedBody& operator=(const SharedBody&) = delete;
    ~SharedBody() {
        if (auto owner = pool.lock()) owner->give(std::move(body));
    }
};

}  // namespace

std::shared_ptr<const std::vector<uint8_t>> FrameBodyPool::share(std::vector<uint8_t>&& body) {
    // One allocation: the holder and its count together; the pointer handed out aliases the body inside.
    auto holder = std::make_shared<SharedBody>(std::move(body), weak_from_this());
    return std::shared_ptr<const std::vector<uint8_t>>(holder, &holder->body);
}

std::size_t FrameBodyPool::keptBytes() const {
    std::lock_guard lock(mutex_);
    return keptBytes_;
}

}  // namespace kestrune
