/*
 * Builds a top-level window with a title, the QR card and a warning, stacked and centred, and
 * colours it from the theme through its palette. The window holds no link itself: setPairingLink
 * hands each value to the card, which decides what to show.
 */
#include "app/tray/pairing/PairingWindow.h"

#include "app/tray/Theme.h"
#include "app/tray/pairing/PairingQRCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace kestrune::tray {

namespace {
// Side of the code alone; the card adds its padding, which makes it 280 wide.
constexpr int qrSize = 260;
}

PairingWindow::PairingWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("pairing"));
    setWindowTitle(QStringLiteral("Pairing"));
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(true);
    // Starting from the current palette keeps the roles that are not set here. Child widgets
    // inherit the result, and autoFillBackground makes the window paint its Window colour.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::bg());
    palette.setColor(QPalette::WindowText, Theme::textPrimary());
    palette.setColor(QPalette::Base, Theme::panel());
    palette.setColor(QPalette::Text, Theme::textPrimary());
    palette.setColor(QPalette::Button, Theme::panel());
    palette.setColor(QPalette::ButtonText, Theme::textPrimary());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignHCenter);

    auto* title = new QLabel(QStringLiteral("Scan with Varno on Android"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Theme::font(15, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textPrimary())));
    title->setAlignment(Qt::AlignHCenter);

    card_ = new PairingQRCard(qrSize, this);

    auto* warning = new QLabel(QStringLiteral("The QR code contains your pairing key. Anyone who photographs it "
                                              "can connect until you reset pairing."),
                               this);
    warning->setObjectName(QStringLiteral("warning"));
    warning->setFont(Theme::font(10));
    warning->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textSecondary())));
    warning->setAlignment(Qt::AlignHCenter);
    warning->setWordWrap(true);
    warning->setMaximumWidth(320);
    warning->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Centred, as wide as the window allows up to 320.
    auto* warningRow = new QHBoxLayout;
    // The stretch of 100 against 1 gives the label nearly all the width until it reaches its
    // maximum. In a window 500 wide, 452 remain between the margins, so the label stops at 320 and
    // each side gets 66.
    warningRow->addStretch(1);
    warningRow->addWidget(warning, 100);
    warningRow->addStretch(1);

    column->addStretch(1);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(card_, 0, Qt::AlignHCenter);
    column->addLayout(warningRow);
    column->addStretch(1);
    // The width leaves room for the card of 280 plus the two margins of 24, which is 328.
    setMinimumSize(360, 480);
    adjustSize();
}

// Without a link the card shows its progress page, while the title and the warning stay visible.
void PairingWindow::setPairingLink(const std::optional<std::string>& link) { card_->setLink(link); }

}  // namespace kestrune::tray
