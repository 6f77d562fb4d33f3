/*
 * Makes visible change on the screens for a set time by moving labels and, when there is a pointer
 * object, the pointer. start() builds the labels and starts a repeating timer; each timeout either
 * moves everything one step along its circle or, once the time is up, calls stop(). The timeout, a
 * restart and the destructor all end through stop(), so the end callback is called at most once
 * per start.
 */
#include "app/tray/selftest/ScreenDamageGenerator.h"

#include "core/App/CaptureSelfTestLines.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QScreen>

#include <cmath>

namespace kestrune::tray {

ScreenDamageGenerator::ScreenDamageGenerator(std::shared_ptr<InputEventPosting> pointer, LogHook trace,
                                             QObject* parent)
    : QObject(parent), pointer_(std::move(pointer)), trace_(std::move(trace)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(tickMs);
    connect(&timer_, &QTimer::timeout, this, &ScreenDamageGenerator::tick);
}

ScreenDamageGenerator::~ScreenDamageGenerator() { stop(); }

void ScreenDamageGenerator::start(double seconds, DesktopPoint centre, std::function<void()> ended) {
    // A run still going is ended first, which also calls its own `ended` before the new one is
    // stored.
    stop();
    ended_ = std::move(ended);
    centre_ = centre;
    tick_ = 0;
    durationMs_ = static_cast<qint64>(std::max(0.0, seconds) * 1000.0);

    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSize(20);
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* label = new QLabel(QString::fromStdString(selftest::damageLabel(0)));
        label->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
        label->setWindowTitle(QStringLiteral("Capture self-test"));
        label->setFont(font);
        label->adjustSize();
        QRect frame(QPoint(0, 0), label->size());
        frame.moveCenter(screen->geometry().center());
        label->setGeometry(frame);
        label->show();
        label->raise();
        label->activateWindow();
        windows_.push_back(Damaged{label, frame.topLeft()});
    }
    elapsed_.start();
    timer_.start();
}

void ScreenDamageGenerator::stop() {
    timer_.stop();
    for (auto& damaged : windows_) {
        damaged.window->hide();
        // The labels were made without a parent, so nothing else deletes them.
        delete damaged.window;
    }
    windows_.clear();
    // Moved out before the call, so a callback that calls start() or stop() finds clean state and
    // is not called twice.
    auto ended = std::move(ended_);
    ended_ = nullptr;
    if (ended) ended();
}

void ScreenDamageGenerator::tick() {
    if (elapsed_.elapsed() >= durationMs_) {
        stop();
        return;
    }
    ++tick_;
    // 0.4 radians a tick closes a circle in about 15.7 ticks, roughly half a second.
    const double angle = radiansPerTick * static_cast<double>(tick_);
    if (selftest::damageTickLogged(tick_)) emitLog(trace_, selftest::damageTick(tick_));
    const QString text = QString::fromStdString(selftest::damageLabel(tick_));
    const QPoint offset(static_cast<int>(std::lround(windowRadius * std::cos(angle))),
                        static_cast<int>(std::lround(windowRadius * std::sin(angle))));
    for (auto& damaged : windows_) {
        damaged.window->setText(text);
        // Offset from the stored origin, not from the current place, so rounding never adds up to
        // a drift. Tick 1 gives (4, 2), from 3.68 and 1.56.
        damaged.window->setGeometry(QRect(damaged.origin + offset, damaged.window->size()));
    }
    if (pointer_) {
        pointer_->postMotion(DesktopPoint{centre_.x + pointerRadius * std::cos(angle),
                                          centre_.y + pointerRadius * std::sin(angle)});
    }
}

}  // namespace kestrune::tray
