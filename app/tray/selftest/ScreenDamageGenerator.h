#pragma once

#include "platform/Input/InputEventPosting.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Video/DesktopPoint.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace kestrune::tray {

// Keeps the screen changing while the capture self-test runs, on the GUI thread: one small always-on-top
// window per screen, titled "Capture self-test", whose label counts the ticks and which circles 4 pixels around
// its place, and the pointer circling 70 pixels around a centre through XTest; a tick every 33 ms, a trace
// line at ticks 1, 26, 51, ... At the end (or at stop()) the windows go and `ended` is called.
class ScreenDamageGenerator final : public QObject {
    Q_OBJECT
public:
    ScreenDamageGenerator(std::shared_ptr<InputEventPosting> pointer, LogHook trace, QObject* parent = nullptr);
    ~ScreenDamageGenerator() override;

    static constexpr int tickMs = 33;
    static constexpr double windowRadius = 4;
    static constexpr double pointerRadius = 70;
    static constexpr double radiansPerTick = 0.4;

    void start(double seconds, DesktopPoint centre, std::function<void()> ended);
    // Ends it at once; nothing when it is not running.
    void stop();
    bool running() const { return timer_.isActive(); }

private:
    struct Damaged {
        QLabel* window;
        QPoint origin;
    };

    void tick();

    std::shared_ptr<InputEventPosting> pointer_;
    LogHook trace_;
    QTimer timer_;
    QElapsedTimer elapsed_;
    qint64 durationMs_ = 0;
    DesktopPoint centre_;
    long long tick_ = 0;
    std::vector<Damaged> windows_;
    std::function<void()> ended_;
};

}  // namespace kestrune::tray
