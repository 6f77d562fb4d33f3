#pragma once

#include "core/Media/Cursor/CursorGeometry.h"
#include "core/Media/Cursor/CursorSequence.h"
#include "core/Protocol/Message.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Runtime/SerialQueue.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrune {

class CursorSource;
class DisplayListing;
class MessageSending;

// Where the pointer is and which shape it has.
struct CursorSample {
    DesktopPoint location;   // global desktop coordinates
    std::string_view shape;  // one of the phone's shape names (static storage)
};

// The cursor stream of one video: samples the pointer every 1/30 s and sends a `cursor` message when
// something the phone can see changed (position by half a video pixel or more, shape, visibility), at most
// one per 0.88/30 s. Created per video start; stopped by stop() or by releasing it.
class CursorEmitter : public std::enable_shared_from_this<CursorEmitter> {
public:
    struct State {
        double x = 0;
        double y = 0;
        std::string_view shape;
        bool visible = false;
    };

    static constexpr double tickInterval = 1.0 / 30.0;
    static constexpr double defaultMinInterval = 0.88 / 30.0;

    std::function<DesktopRect()> displayBounds;
    PixelSize video;
    std::shared_ptr<CursorSequence> sequence;
    double minInterval = defaultMinInterval;
    Clock now = monotonicSeconds;
    std::function<std::optional<CursorSample>()> sample;
    std::function<void(const msg::Cursor&)> send;

    // The emitter of a video of w x h pixels showing display `displayId` (an id of `displays`; an id below 1
    // or of a display that is gone falls back to the main display). The pointer and cursor come from
    // `cursor`; messages go to `sender` while it exists.
    static std::shared_ptr<CursorEmitter> live(int64_t displayId, int64_t w, int64_t h,
                                               std::shared_ptr<CursorSequence> sequence,
                                               std::weak_ptr<MessageSending> sender,
                                               std::shared_ptr<CursorSource> cursor,
                                               std::shared_ptr<DisplayListing> displays);

    ~CursorEmitter();

    // Ticks now and then every 1/30 s on `queue`, until stop() or the emitter's release. The queue must
    // outlive the emitter; stop() waits for a tick under way.
    void start(SerialQueue& queue);
    // Cancels the timer; safe from any thread, idempotent.
    void stop();
    // One sampling step.
    void tick();

    const std::optional<State>& lastSent() const { return lastSent_; }

private:
    std::optional<State> lastSent_;
    double lastSentAt_ = -std::numeric_limits<double>::infinity();
    std::shared_ptr<Cancellable> timer_;
    std::shared_ptr<Cancellable> firstTick_;
    SerialQueue* queue_ = nullptr;  // the queue of start(), which outlives the emitter
};

}  // namespace kestrune
