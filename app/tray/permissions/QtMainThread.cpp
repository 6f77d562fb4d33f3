/*
 * Builds a MainThread from two closures over one guarded QObject: one queues a single task on that
 * object's thread, the other starts a repeating QTimer and returns a handle that can stop it.
 */
#include "app/tray/permissions/QtMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace kestrune {
namespace {

// Dropping the handle does not stop the timer; it runs on until cancel() or until its parent is
// destroyed.
class TimerHandle final : public Cancellable {
public:
    explicit TimerHandle(QTimer* timer) : timer_(timer) {}

    void cancel() override {
        // On the timer's thread at once (so a cancelled timer never fires again), else queued there.
        QPointer<QTimer> timer = timer_;
        if (!timer) return;
        QMetaObject::invokeMethod(
            timer,
            [timer] {
                if (!timer) return;
                timer->stop();
                timer->deleteLater();
            },
            Qt::AutoConnection);
    }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

MainThread qtMainThread(QObject* context) {
    QPointer<QObject> target = context ? context : QCoreApplication::instance();
    return {[target](MainThread::Task task) {
                // Queued even when the caller is already on that thread, so the task never runs
                // inside the call that posts it.
                if (target) QMetaObject::invokeMethod(target, std::move(task), Qt::QueuedConnection);
            },
            [target](double seconds, MainThread::Task task) -> std::shared_ptr<Cancellable> {
                auto* timer = new QTimer(target.data());
                // Rounded to whole milliseconds, negatives taken as 0: 0.0334 s gives 33.
                timer->setInterval(static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0)));
                QObject::connect(timer, &QTimer::timeout, timer, std::move(task));
                timer->start();
                return std::make_shared<TimerHandle>(timer);
            }};
}

}  // namespace kestrune
