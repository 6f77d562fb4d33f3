#pragma once

#include "core/App/MenuItem.h"
#include "core/App/MenuSnapshot.h"

#include <QObject>

#include <functional>
#include <vector>

class QMenu;
class QColor;

namespace kestrune::tray {

// Turns the menu's description into a QMenu: rebuilt in full for every new snapshot, each chosen row
// reported through onChoice on the next turn of the event loop. Opening the menu reports
// MenuActions::statusAppeared.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    explicit TrayMenu(QObject* parent = nullptr);
    ~TrayMenu() override;

    // The menu to give the tray icon; it stays the same object across rebuilds.
    QMenu* menu() const { return menu_; }

    // The one call the application makes on every change of what the menu reads.
    void update(const MenuSnapshot& snapshot);
    // Shows exactly these rows.
    void show(const std::vector<MenuItem>& rows);

    std::function<void(const MenuChoice&)> onChoice;

    static QColor dotColour(StatusDot dot);

private:
    void fill(QMenu* menu, const std::vector<MenuItem>& rows);
    void choose(const MenuChoice& choice);

    QMenu* menu_;
};

}  // namespace kestrune::tray
