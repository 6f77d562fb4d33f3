#pragma once

#include "core/App/CaptureSelfTestSequence.h"
#include "platform/Runtime/LogHook.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <thread>

namespace kestrune::tray {

class ScreenDamageGenerator;

// One capture self-test, owned by the GUI thread: the steps run on a thread of the run's own, the screen
// damage on the GUI thread. Once both have ended (or the application is about to quit, which cuts the
// steps short) the thread is joined, "sck-selftest: done" is written and the run deletes itself. Trace lines
// come from several threads; they reach the hook one at a time.
class CaptureSelfTestRun final : public QObject {
    Q_OBJECT
public:
    explicit CaptureSelfTestRun(LogHook trace, CaptureSelfTestSequence::Timing timing = {});
    ~CaptureSelfTestRun() override;

    void start();

private:
    void finish();

    LogHook trace_;  // serialised
    CaptureSelfTestSequence::Timing timing_;
    ScreenDamageGenerator* damage_ = nullptr;  // a child
    std::unique_ptr<CaptureSelfTestSequence> sequence_;
    std::thread thread_;
    bool finished_ = false;
};

}  // namespace kestrune::tray
