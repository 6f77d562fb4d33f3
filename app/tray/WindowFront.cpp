#include "app/tray/WindowFront.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace kestrune::tray::WindowFront {

void open(const QString& identifier, const std::function<void(const QString&)>& openWindow) {
    if (openWindow) openWindow(identifier);
    for (const double delay : retryDelays)
        QTimer::singleShot(static_cast<int>(delay * 1000), qApp, [identifier] { raise(identifier); });
}

void raise(const QString& identifier) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A window the user has closed stays closed: opening it is the open-window action's part.
        if (!window->isVisible() || window->objectName().isEmpty() || !window->objectName().startsWith(identifier))
            continue;
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
    }
}

}  // namespace kestrune::tray::WindowFront
