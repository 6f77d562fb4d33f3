/*
 * Keeps the tray icon and its tooltip in step with the model: the constructor and each later
 * change signal run the same update. The icons are built on first use and then reused. Because
 * construction already sets an icon, loadResources() has to run before a TrayIcon is made.
 */
#include "app/tray/TrayIcon.h"

#include <QApplication>
#include <QPalette>

// The resource initialiser is declared at global scope by its macro.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace kestrune::tray {

void TrayIcon::loadResources() { initIconResources(); }

TrayIcon::TrayIcon(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    connect(&model_, &AppModel::changed, this, &TrayIcon::update);
    update();
}

QIcon TrayIcon::glyph() {
    static const QIcon icon = [] {
        // Lightness runs from 0 to 255, so a window colour below the middle counts as dark and
        // gets the light glyph; the choice then holds for the run.
        const QColor window = QApplication::palette().color(QPalette::Window);
        return QIcon(window.lightness() < 128 ? QStringLiteral(":/icons/tray-light.svg")
                                              : QStringLiteral(":/icons/tray-dark.svg"));
    }();
    return icon;
}

QIcon TrayIcon::warning() {
    static const QIcon icon(QStringLiteral(":/icons/tray-warning.svg"));
    return icon;
}

QIcon TrayIcon::applicationIcon() {
    static const QIcon icon(QStringLiteral(":/icons/varno.svg"));
    return icon;
}

void TrayIcon::update() {
    if (model_.setupNeedsAttention()) {
        icon_.setIcon(warning());
        icon_.setToolTip(QStringLiteral("Varno: setup needs attention"));
    } else {
        icon_.setIcon(glyph());
        icon_.setToolTip(QStringLiteral("Varno"));
    }
}

}  // namespace kestrune::tray
