/*
 * Answers a modal alert from inside its own event loop. confirmResetPairing() blocks until the
 * alert closes, so each test starts a repeating timer first; its callback finds the active modal
 * widget, presses a button or Escape, and so lets the call return its answer.
 */
#include "app/tray/menu/ResetPairingAlert.h"
#include "tests/app/QtTestApplication.h"

#include <QMessageBox>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrune::tray {
namespace {

struct SeenAlert {
    QString text;
    QString informative;
    std::vector<QString> buttons;
    bool onTop = false;
};

// Answers the alert once it is up by pressing the button with this title; records what it showed.
bool answer(const QString& title, SeenAlert& seen) {
    testing::qtTestApplication();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer may fire before the alert is up; such a tick does nothing and the next one
        // looks again.
        if (!alert || !alert->isVisible()) return;
        // Stopped before the click, so that the alert is recorded and answered once.
        poll.stop();
        seen.text = alert->text();
        seen.informative = alert->informativeText();
        for (QAbstractButton* button : alert->buttons()) seen.buttons.push_back(button->text());
        seen.onTop = alert->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == title) button->click();
    });
    poll.start();
    return confirmResetPairing();
}

TEST(ResetPairingAlert, AsksBeforeResettingAndOnlyResetMeansYes) {
    for (const auto& [choice, expected] : {std::pair{QStringLiteral("Reset"), true},
                                           std::pair{QStringLiteral("Cancel"), false}}) {
        // A new record for each choice, because the button titles are appended and would pile up.
        SeenAlert seen;
        EXPECT_EQ(answer(choice, seen), expected) << choice.toStdString();
        EXPECT_EQ(seen.text, "Reset pairing?");
        EXPECT_EQ(seen.informative, "The stored pairing secret is deleted and a new one is generated. Your paired "
                                    "phone will need to scan the new QR code.");
        // The order of the buttons in a message box follows the platform's style, so only the set
        // of titles is compared.
        std::sort(seen.buttons.begin(), seen.buttons.end());
        EXPECT_EQ(seen.buttons, (std::vector<QString>{"Cancel", "Reset"}));
        EXPECT_TRUE(seen.onTop);
    }
}

TEST(ResetPairingAlert, EscapeCancels) {
    testing::qtTestApplication();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!alert || !alert->isVisible()) return;
        poll.stop();
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(alert, &escape);
    });
    poll.start();
    EXPECT_FALSE(confirmResetPairing());
}

}  // namespace
}  // namespace kestrune::tray
