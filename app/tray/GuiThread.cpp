/*
 * Adapts Qt's event loop to the posting and repeating-timer interfaces of the core, using the
 * application object as the queue's target.
 */
#include "app/tray/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace kestrune::tray::GuiThread {

namespace {

// A repeating timer on the GUI thread; cancelled there (the main-thread objects cancel on their thread).
class TimerHandle final : public Cancellable {
public:
    explicit TimerHandle(QTimer* timer) : timer_(timer) {}
    // Deletion is queued to the application's thread. When called on the timer's own thread, it
    // also stops the timer at once, so no tick slips in before the deletion.
    void cancel() override {
        QPointer<QTimer> timer = timer_;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [timer] {
                if (timer) timer->deleteLater();
            },
            Qt::QueuedConnection);
        if (timer && timer->thread() == QThread::currentThread()) timer->stop();
    }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

PostToMain post() {
    return [](std::function<void()> task) {
        // With no application object the task is dropped.
        if (auto* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
    };
}

MainThread mainThread() {
    MainThread thread;
    thread.post = post();
    thread.every = [](double seconds, MainThread::Task task) -> std::shared_ptr<Cancellable> {
        // The application owns the timer and the handle merely points to it, so dropping the
        // handle without cancel() leaves it ticking.
        auto* timer = new QTimer(QCoreApplication::instance());
        // Fractions of a millisecond are cut off: 0.25 seconds gives 250.
        timer->setInterval(static_cast<int>(seconds * 1000));
        QObject::connect(timer, &QTimer::timeout, timer, std::move(task));
        timer->start();
        return std::make_shared<TimerHandle>(timer);
    };
    return thread;
}

}  // namespace kestrune::tray::GuiThread
