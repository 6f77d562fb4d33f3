#pragma once

#include "app/tray/AppModel.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

namespace kestrune::tray {

// The application's label in the desktop's tray: its glyph, or a warning sign while setup needs
// attention, following the model as it changes. Where the desktop has no tray the application still
// runs; the icon then simply does not show.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    explicit TrayIcon(AppModel& model, QObject* parent = nullptr);

    void setMenu(QMenu* menu) { icon_.setContextMenu(menu); }
    void show() { icon_.show(); }
    QSystemTrayIcon& systemTrayIcon() { return icon_; }

    // The glyph for the panel's colours, loaded once: white on a dark panel, dark on a light one.
    static QIcon glyph();
    static QIcon warning();
    static QIcon applicationIcon();
    // Makes the icons reachable (they live in this library's resources); once, before the first use.
    static void loadResources();

private:
    void update();

    AppModel& model_;
    QSystemTrayIcon icon_;
};

}  // namespace kestrune::tray
