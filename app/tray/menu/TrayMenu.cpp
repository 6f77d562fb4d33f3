#include "app/tray/menu/TrayMenu.h"

#include "app/tray/Theme.h"
#include "core/App/MenuActions.h"
#include "core/App/MenuDescription.h"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidgetAction>

namespace kestrune::tray {

namespace {

constexpr int minimumWidth = 220;

// A menu title shows "&" as a mnemonic marker; every "&" of our texts is meant as itself.
QString menuText(const std::string& text) {
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// An 8 x 8 filled circle, drawn for every pixel ratio up to 3, and the same for the disabled mode so the
// status line keeps its colour although it cannot be chosen.
QIcon dotIcon(const QColor& colour) {
    QIcon icon;
    for (int ratio = 1; ratio <= 3; ++ratio) {
        QPixmap pixmap(8 * ratio, 8 * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(0, 0, 8, 8));
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal);
        icon.addPixmap(pixmap, QIcon::Disabled);
    }
    return icon;
}

}  // namespace

TrayMenu::TrayMenu(QObject* parent) : QObject(parent), menu_(new QMenu) {
    menu_->setMinimumWidth(minimumWidth);
    menu_->setObjectName(QStringLiteral("trayMenu"));
    connect(menu_, &QMenu::aboutToShow, this, [this] { choose({MenuActions::statusAppeared, {}, false}); });
}

TrayMenu::~TrayMenu() { delete menu_; }

QColor TrayMenu::dotColour(StatusDot dot) {
    switch (dot) {
        case StatusDot::yellow:  // the desktop's usual warning yellow
            return QColor(255, 204, 0);
        case StatusDot::mint:
            return Theme::mint();
        case StatusDot::red:  // the desktop's usual error red
            return QColor(255, 59, 48);
        case StatusDot::amber:
            break;
    }
    return Theme::amber();
}

void TrayMenu::update(const MenuSnapshot& snapshot) { show(MenuDescription::build(snapshot)); }

void TrayMenu::show(const std::vector<MenuItem>& rows) {
    // Submenus are children of the menu: clearing it removes their actions but not them.
    for (QMenu* submenu : menu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) submenu->deleteLater();
    menu_->clear();
    fill(menu_, rows);
}

void TrayMenu::fill(QMenu* menu, const std::vector<MenuItem>& rows) {
    for (const MenuItem& row : rows) {
        switch (row.kind) {
            case MenuItem::Kind::separator:
                menu->addSeparator();
                break;
            case MenuItem::Kind::status: {
                QAction* action = menu->addAction(dotIcon(dotColour(row.dot.value_or(StatusDot::amber))), menuText(row.title));
                action->setFont(Theme::font(12, QFont::Medium));
                action->setEnabled(false);
                action->setObjectName(QStringLiteral("status"));
                break;
            }
            case MenuItem::Kind::text: {
                QAction* action = menu->addAction(menuText(row.title));
                action->setEnabled(false);
                break;
            }
            case MenuItem::Kind::note: {
                // Small secondary text of at most two lines, which a plain menu row cannot wrap.
                auto* action = new QWidgetAction(menu);
                auto* label = new QLabel(QString::fromStdString(row.title));
                label->setFont(Theme::font(10));
                label->setForegroundRole(QPalette::PlaceholderText);
                label->setWordWrap(true);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // a longer note loses its end
                label->setContentsMargins(28, 2, 12, 2);
                label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 4);
                label->setObjectName(QStringLiteral("transferNote"));
                action->setDefaultWidget(label);
                action->setText(QString::fromStdString(row.title));
                action->setEnabled(false);
                menu->addAction(action);
                break;
            }
            case MenuItem::Kind::button: {
                QAction* action = menu->addAction(menuText(row.title));
                action->setEnabled(row.enabled);
                if (!row.shortcut.empty()) action->setShortcut(QKeySequence(QString::fromStdString(row.shortcut)));
                connect(action, &QAction::triggered, this,
                        [this, choice = MenuChoice{row.action, row.argument, false}] { choose(choice); });
                break;
            }
            case MenuItem::Kind::toggle: {
                QAction* action = menu->addAction(menuText(row.title));
                action->setCheckable(true);
                action->setChecked(row.checked);
                action->setEnabled(row.enabled);
                connect(action, &QAction::triggered, this, [this, action = row.action, argument = row.argument](bool on) {
                    choose({action, argument, on});
                });
                break;
            }
            case MenuItem::Kind::submenu: {
                QMenu* submenu = menu->addMenu(menuText(row.title));
                submenu->setEnabled(row.enabled);
                fill(submenu, row.children);
                break;
            }
        }
    }
}

void TrayMenu::choose(const MenuChoice& choice) {
    // Reported on the next turn of the event loop: what the application does with a choice (a model
    // change that rebuilds this menu, a modal alert) never runs inside the menu's own signal.
    QMetaObject::invokeMethod(
        this,
        [this, choice] {
            if (onChoice) onChoice(choice);
        },
        Qt::QueuedConnection);
}

}  // namespace kestrune::tray
