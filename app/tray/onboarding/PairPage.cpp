/*
 * Shows the QR card beside a status row and two hints, and turns to its finished look when told of
 * a phone. The page keeps no pairing state: setState receives it whole each time and passes it to
 * the header and the row.
 */
#include "app/tray/onboarding/PairPage.h"

#include "app/tray/Theme.h"
#include "app/tray/onboarding/GrantStatusRow.h"
#include "app/tray/onboarding/OnboardingText.h"
#include "app/tray/onboarding/PageHeader.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune::tray {

PairPage::PairPage(QWidget* qrCard, QWidget* parent) : QWidget(parent), card(qrCard) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    pageHeader = new PageHeader("qrcode", "Pair your phone",
                                "On Android, open Varno, tap Pair a Mac and point the camera here. Both devices "
                                "must share a Wi-Fi network for this. You only scan once.",
                                Theme::amber());
    column->addWidget(pageHeader);

    // At a page width of 504, the 180 pixel card and the gap of 20 leave 304 for the status row
    // and hints.
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(20);
    row2->addWidget(card, 0, Qt::AlignVCenter);
    auto* sideBox = new QWidget;
    auto* side = new QVBoxLayout(sideBox);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(10);
    row = new GrantStatusRow(PageStatus::waiting, connectedText(false, std::nullopt),
                             QString::fromUtf8("Listening for the phone…"), {});
    side->addWidget(row);
    side->addWidget(OnboardingText::paragraph("Paired before? Opening Varno on the phone is enough.", 11,
                                              Theme::textSecondary()));
    side->addWidget(OnboardingText::paragraph("If a firewall guards your local network, let the phone reach "
                                              "Varno on TCP port 51920.",
                                              11, Theme::textSecondary()));
    row2->addWidget(sideBox, 1, Qt::AlignVCenter);
    column->addLayout(row2);
    column->addStretch(1);
}

// The header follows pairing alone, while a live session is enough for the row. With paired false
// and connected true, the header stays an amber code and the row reads as done.
void PairPage::setState(bool paired, bool connected, const std::optional<std::string>& phoneName) {
    pageHeader->setIcon(paired ? "checkmark" : "qrcode", paired ? Theme::mint() : Theme::amber());
    // Set even while waiting, so the text is already right when the status turns to done.
    row->setGrantedText(connectedText(connected, phoneName));
    row->setStatus(paired || connected ? PageStatus::done : PageStatus::waiting);
}

// A phone name without a session is ignored: (false, "Pixel") gives "Phone paired", (true, none)
// gives "Connected to your phone" and (true, "Pixel") gives "Connected to Pixel".
QString PairPage::connectedText(bool connected, const std::optional<std::string>& phoneName) {
    if (!connected) return "Phone paired";
    if (!phoneName) return "Connected to your phone";
    // A name of one long word cannot wrap: it is cut with an ellipsis to fit beside the code.
    const QFontMetrics metrics(Theme::font(13, QFont::Medium));
    // The limit covers the name only; the words before it take their width on top of the 150
    // pixels.
    return "Connected to " + metrics.elidedText(QString::fromStdString(*phoneName), Qt::ElideRight, maxNameWidth);
}

}  // namespace kestrune::tray
