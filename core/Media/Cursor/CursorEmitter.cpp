/*
 * Samples the pointer on a serial queue, maps it into video pixels and sends a cursor message when
 * the result differs visibly from the last one sent. live() fills the public function members with
 * the desktop's sources, start() schedules tick() on a queue, and tick() does the sampling,
 * comparing, rate limiting and sending. stop() leaves the last sent state in place, so a restarted
 * emitter does not repeat an unchanged cursor. The emitter must be owned by a shared_ptr before
 * start(), because the queue's handlers reach it through weak_from_this().
 */
#include "core/Media/Cursor/CursorEmitter.h"

#include "core/Media/Cursor/CursorShapeClassifier.h"
#include "core/Protocol/MessageSending.h"
#include "platform/Video/CursorSource.h"
#include "platform/Video/DisplayListing.h"

#include <cmath>

namespace kestrune {

namespace {

// How long a display listing is trusted before it is read again.
constexpr double displayRefreshSeconds = 1.0;

DesktopRect boundsOf(const DisplayDescription& d) {
    return DesktopRect{static_cast<double>(d.x), static_cast<double>(d.y), static_cast<double>(d.width),
                       static_cast<double>(d.height)};
}

}  // namespace

std::shared_ptr<CursorEmitter> CursorEmitter::live(int64_t displayId, int64_t w, int64_t h,
                                                   std::shared_ptr<CursorSequence> sequence,
                                                   std::weak_ptr<MessageSending> sender,
                                                   std::shared_ptr<CursorSource> cursor,
                                                   std::shared_ptr<DisplayListing> displays) {
    auto emitter = std::make_shared<CursorEmitter>();
    const int64_t wanted = displayId < 1 ? 0 : displayId;

    // The start value of minus infinity makes the first call read the listing whatever the clock
    // shows.
    struct BoundsCache {
        double readAt = -std::numeric_limits<double>::infinity();
        DesktopRect bounds;
    };
    auto cache = std::make_shared<BoundsCache>();
    // The closure is stored in the emitter itself, so a strong reference here would be a cycle and
    // the emitter would never be released.
    std::weak_ptr<CursorEmitter> weak = emitter;
    emitter->displayBounds = [displays, wanted, cache, weak]() -> DesktopRect {
        auto self = weak.lock();
        const double t = self ? self->now() : monotonicSeconds();
        if (!displays || t - cache->readAt < displayRefreshSeconds) return cache->bounds;
        // Stored before the lookup, so a listing without a usable display is also kept for a
        // second. The empty rectangle that results makes videoPoint() report the pointer as not
        // visible.
        cache->readAt = t;
        const auto list = displays->displays();
        const DisplayDescription* chosen = findDisplay(list, wanted);
        if (!chosen || chosen->width <= 0 || chosen->height <= 0) chosen = findDisplay(list, 1);
        cache->bounds = chosen ? boundsOf(*chosen) : DesktopRect{};
        return cache->bounds;
    };
    emitter->video = PixelSize{static_cast<double>(w), static_cast<double>(h)};
    emitter->sequence = std::move(sequence);
    emitter->minInterval = defaultMinInterval;
    emitter->now = monotonicSeconds;
    auto classifier = std::make_shared<CursorShapeClassifier>();
    emitter->sample = [cursor, classifier]() -> std::optional<CursorSample> {
        if (!cursor) return std::nullopt;
        const auto location = cursor->pointerLocation();
        if (!location) return std::nullopt;
        const auto image = cursor->currentCursor();
        return CursorSample{*location, classifier->currentShape(image.get())};
    };
    // The channel is locked anew for each message, so the emitter does not keep it alive; once it
    // is gone, messages are dropped.
    emitter->send = [sender = std::move(sender)](const msg::Cursor& message) {
        if (auto channel = sender.lock()) channel->send(Message(message));
    };
    return emitter;
}

CursorEmitter::~CursorEmitter() {
    stop();
}

void CursorEmitter::start(SerialQueue& queue) {
    // A second start() must not leave the earlier timer ticking beside the new one.
    stop();
    std::weak_ptr<CursorEmitter> weak = weak_from_this();
    auto handler = [weak] {
        if (auto self = weak.lock()) self->tick();
    };
    queue_ = &queue;
    firstTick_ = queue.after(0, handler);
    timer_ = queue.every(tickInterval, handler);
}

// Cancels both handlers, then waits for the queue by running an empty task on it. The wait is
// skipped on the queue itself, where it would block forever; that happens when a tick holds the
// last reference and its release runs the destructor.
void CursorEmitter::stop() {
    if (firstTick_) firstTick_->cancel();
    if (timer_) timer_->cancel();
    // A tick under way finishes before stop returns: no message is sent after it.
    if (queue_ && !queue_->isCurrent()) queue_->sync([] {});
    queue_ = nullptr;
}

void CursorEmitter::tick() {
    if (!sample) return;
    const auto s = sample();
    if (!s) return;
    const DesktopRect display = displayBounds ? displayBounds() : DesktopRect{};
    const auto p = CursorGeometry::videoPoint(s->location, display, video);

    // Compared with the last state sent, not the last one sampled, so slow movement adds up: after
    // sending x = 100, 100.4 is held back and 100.6 goes out. While the pointer stays hidden its
    // position is ignored.
    if (lastSent_ && lastSent_->shape == s->shape && lastSent_->visible == p.visible &&
        (!p.visible || (std::abs(p.x - lastSent_->x) < 0.5 && std::abs(p.y - lastSent_->y) < 0.5))) {
        return;  // nothing the phone can see has changed
    }
    const double t = now ? now() : monotonicSeconds();
    // The default of 0.88/30 s is about 29.3 ms against ticks 33.3 ms apart, so a tick that comes
    // up to 4 ms early still passes.
    if (t - lastSentAt_ < minInterval) return;  // not remembered: a later tick sends it if it still holds

    lastSent_ = State{p.x, p.y, s->shape, p.visible};
    lastSentAt_ = t;
    msg::Cursor message;
    message.x = p.x;
    message.y = p.y;
    message.shape = std::string(s->shape);
    message.visible = p.visible;
    // A number is taken only for a message that passed both checks, so skipped samples leave no
    // gaps.
    message.seq = sequence ? sequence->next() : 0;
    if (send) send(message);
}

}  // namespace kestrune
