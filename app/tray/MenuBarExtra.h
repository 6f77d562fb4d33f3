#pragma once

#include "app/tray/AppModel.h"
#include "app/tray/TrayIcon.h"
#include "app/tray/anywhere/AnywhereWindow.h"
#include "app/tray/menu/TrayMenu.h"
#include "app/tray/pairing/PairingWindow.h"
#include "core/App/MenuSnapshot.h"
#include "core/App/SharingMenuSection.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace kestrune::tray {

// The application's presence in the desktop: the tray icon with its menu, and the two single windows it
// opens, "pairing" and "anywhere". The menu follows the model; its choices act on the model, open the
// windows and quit.
class MenuBarExtra : public QObject {
    Q_OBJECT

public:
    struct Parts {
        LogHook trace;
        // The "Use from Anywhere" window's away-from-home page; empty: none.
        AnywhereWindow::PageFactory makeAwayPage;
        // Questions put to the user; the real alerts when empty.
        std::function<bool()> confirmResetPairing;
        SharingMenuSection::ConfirmRevoke confirmRevoke;
        std::function<void()> quit;
    };

    MenuBarExtra(AppModel& model, Parts parts, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    void show() { icon_.show(); }
    TrayIcon& icon() { return icon_; }
    TrayMenu& menu() { return menu_; }

    // What the menu shows for the model's state at this moment.
    MenuSnapshot snapshot() const;
    // Carries out one choice of the menu.
    void choose(const MenuChoice& choice);
    // Opens a window by identifier ("pairing", "anywhere"), creating it when needed.
    void openWindow(const QString& identifier);

private:
    void refresh();
    void resetPairing();

    AppModel& model_;
    Parts parts_;
    TrayIcon icon_;
    TrayMenu menu_;
    QPointer<PairingWindow> pairingWindow_;
    QPointer<AnywhereWindow> anywhereWindow_;
};

}  // namespace kestrune::tray
