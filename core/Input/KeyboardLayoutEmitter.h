#pragma once

#include "core/Input/KeyboardLayoutAttaching.h"
#include "platform/Input/KeyboardLayoutInfo.h"
#include "platform/Input/KeyboardLayoutSource.h"
#include "platform/Runtime/SerialQueue.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// Tells the activated phone which keyboard layout the desktop uses: once when it is attached, then after
// every change, never the same report twice in a row to the same session. One emitter serves the server's
// whole life, one session at a time. Its state is touched only in work run through `schedule`.
class KeyboardLayoutEmitter final : public KeyboardLayoutAttaching,
                                    public std::enable_shared_from_this<KeyboardLayoutEmitter> {
public:
    using Current = std::function<std::optional<KeyboardLayoutInfo>()>;
    using Schedule = std::function<void(std::function<void()>)>;

    KeyboardLayoutEmitter(Current current, Schedule schedule);

    // An emitter over the desktop's layouts, its work on the main queue, observing changes.
    static std::shared_ptr<KeyboardLayoutEmitter> live(std::shared_ptr<KeyboardLayoutSource> source,
                                                       std::shared_ptr<SerialQueue> mainQueue);

    // Any queue: makes the session the attached one and sends it the current layout.
    void attach(const std::shared_ptr<Session>& session) override;
    // Sends the current layout to the attached session if it changed. Only through `schedule`.
    void emit();
    // Starts observing the source's changes, once.
    void observe(const std::shared_ptr<KeyboardLayoutSource>& source);

private:
    Current current_;
    Schedule schedule_;
    std::weak_ptr<Session> session_;
    std::optional<KeyboardLayoutInfo> lastSent_;
    std::shared_ptr<KeyboardLayoutSource> observed_;
};

}  // namespace kestrune
