/*
 * Sends keyboard layout reports to the attached session, skipping those equal to the last one
 * sent. Attaching and source changes both go through schedule_ and end in emit, which alone reads
 * the layout and sends it. Scheduled work holds the emitter and the session weakly, so waiting
 * work keeps neither alive.
 */
#include "core/Input/KeyboardLayoutEmitter.h"

#include "core/Session/Session.h"

namespace kestrune {

KeyboardLayoutEmitter::KeyboardLayoutEmitter(Current current, Schedule schedule)
    : current_(std::move(current)), schedule_(std::move(schedule)) {}

std::shared_ptr<KeyboardLayoutEmitter> KeyboardLayoutEmitter::live(std::shared_ptr<KeyboardLayoutSource> source,
                                                                   std::shared_ptr<SerialQueue> mainQueue) {
    auto emitter = std::make_shared<KeyboardLayoutEmitter>(
        [source] { return source->current(); },
        [queue = std::move(mainQueue)](std::function<void()> work) { queue->post(std::move(work)); });
    // observe calls weak_from_this, which yields a usable pointer only once a shared_ptr owns the
    // emitter, so this call cannot move into the constructor.
    emitter->observe(source);
    return emitter;
}

void KeyboardLayoutEmitter::attach(const std::shared_ptr<Session>& session) {
    schedule_([weak = weak_from_this(), weakSession = std::weak_ptr<Session>(session)] {
        auto self = weak.lock();
        if (!self) return;
        self->session_ = weakSession;
        // Forgetting the last report makes emit send to the new session even when the layout is
        // unchanged.
        self->lastSent_.reset();
        self->emit();
    });
}

void KeyboardLayoutEmitter::emit() {
    auto session = session_.lock();
    if (!session || session->isStopped) return;
    auto report = current_ ? current_() : std::nullopt;
    if (!report || report->id.empty()) return;
    if (lastSent_ && *lastSent_ == *report) return;
    lastSent_ = *report;
    session->send(msg::KeyboardLayout{report->id, report->name, report->lang});
}

void KeyboardLayoutEmitter::observe(const std::shared_ptr<KeyboardLayoutSource>& source) {
    if (observed_ || !source) return;
    observed_ = source;
    // The source calls back on its own thread; the emitter is held weakly there and touched only in
    // scheduled work.
    source->setOnChange([weak = weak_from_this(), schedule = schedule_] {
        if (weak.expired()) return;
        schedule([weak] {
            if (auto self = weak.lock()) self->emit();
        });
    });
}

}  // namespace kestrune
