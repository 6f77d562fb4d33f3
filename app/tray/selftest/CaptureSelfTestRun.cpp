#include "app/tray/selftest/CaptureSelfTestRun.h"

#include "app/tray/selftest/ScreenDamageGenerator.h"
#include "app/tray/selftest/SelfTestDesktop.h"
#include "core/App/CaptureSelfTestLines.h"

#include <QCoreApplication>

namespace kestrune::tray {

namespace {

LogHook serialised(LogHook trace) {
    auto mutex = std::make_shared<std::mutex>();
    return [trace = std::move(trace), mutex](std::string_view line) {
        std::lock_guard lock(*mutex);
        emitLog(trace, line);
    };
}

}  // namespace

CaptureSelfTestRun::CaptureSelfTestRun(LogHook trace, CaptureSelfTestSequence::Timing timing)
    : trace_(serialised(std::move(trace))), timing_(timing) {}

CaptureSelfTestRun::~CaptureSelfTestRun() { finish(); }

void CaptureSelfTestRun::start() {
    SelfTestDesktop desktop = makeSelfTestDesktop();
    damage_ = new ScreenDamageGenerator(desktop.pointer, trace_, this);

    // The steps ask for the damage from their thread; it starts on the GUI thread, and its end is reported
    // back to the waiting steps.
    desktop.parts.startDamage = [this](double seconds, DesktopPoint centre, std::function<void()> ended) {
        // `this` outlives the steps' thread; a run that finished meanwhile starts no damage.
        QMetaObject::invokeMethod(
            this,
            [this, seconds, centre, ended] {
                if (finished_) {
                    ended();
                } else {
                    damage_->start(seconds, centre, ended);
                }
            },
            Qt::QueuedConnection);
    };
    sequence_ = std::make_unique<CaptureSelfTestSequence>(std::move(desktop.parts), trace_, timing_);

    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &CaptureSelfTestRun::finish);
    }
    thread_ = std::thread([this] {
        sequence_->run();
        QMetaObject::invokeMethod(this, [this] { finish(); deleteLater(); }, Qt::QueuedConnection);
    });
}

void CaptureSelfTestRun::finish() {
    if (finished_) return;
    finished_ = true;
    if (sequence_) sequence_->cancel();
    if (damage_) damage_->stop();  // wakes the steps if they still wait for it
    if (thread_.joinable()) thread_.join();
    // Nothing of the run stays behind: the pointer's connection and every queue go with the pieces.
    delete damage_;
    damage_ = nullptr;
    sequence_.reset();
    emitLog(trace_, selftest::done());
}

}  // namespace kestrune::tray
