/*
 * Shows whether this computer has a Tailscale address, above fixed set-up steps and a download
 * link. The address comes from a function given at construction; refreshAddress() calls it, keeps
 * the result and passes it to the status row. A timer repeats that, but runs only between the
 * page's show and hide events.
 */
#include "app/tray/onboarding/AwayPage.h"

#include "app/tray/Theme.h"
#include "app/tray/onboarding/GrantStatusRow.h"
#include "app/tray/onboarding/OnboardingText.h"
#include "app/tray/onboarding/PageHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune::tray {

namespace {

// Returns a layout without a parent; the caller must add it to the page's layout, which then takes
// over the row and its labels.
QLayout* numberedStep(int number, const QString& text) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    QLabel* badge = OnboardingText::label(QString::number(number), 11, Theme::amber(), QFont::Bold);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(20, 20);
    // A radius of 10 is half the 20 px side, which makes the square badge a circle.
    badge->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 10px;")
                             .arg(Theme::css(Theme::withOpacity(Theme::amber(), 0.13))));
    row->addWidget(badge, 0, Qt::AlignTop);
    row->addWidget(OnboardingText::paragraph(text, 12, Theme::textPrimary()), 1, Qt::AlignTop);
    return row;
}

}  // namespace

AwayPage::AwayPage(AddressSource tailscaleAddress, QWidget* parent)
    : QWidget(parent), source(std::move(tailscaleAddress)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(new PageHeader("globe", "Away from home (optional)",
                                     "When both are on one Wi-Fi network you need nothing else. To get here from "
                                     "anywhere, Varno can ride on Tailscale.",
                                     Theme::amber()));
    row = new GrantStatusRow(PageStatus::needed, {}, {}, "No Tailscale address on this computer");
    column->addWidget(row);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(10);
    steps->addLayout(numberedStep(1, "Set up Tailscale on this computer and log in to your tailnet."));
    steps->addLayout(numberedStep(2, "Add Tailscale to the phone, logged in to the same tailnet."));
    steps->addLayout(numberedStep(3, "Paired before Tailscale was running? Scan the code again so the phone picks "
                                     "up the tailnet address."));
    column->addLayout(steps);

    linkLabel = OnboardingText::label({}, 12, Theme::amber(), QFont::Medium);
    // OnboardingText::label() sets plain text, which would show the anchor's markup as written.
    linkLabel->setTextFormat(Qt::RichText);
    linkLabel->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
                           .arg(downloadUrl, Theme::amber().name(), downloadSite));
    linkLabel->setOpenExternalLinks(true);
    linkLabel->setCursor(Qt::PointingHandCursor);
    column->addWidget(linkLabel, 0, Qt::AlignLeft);
    column->addStretch(1);

    tick.setInterval(checkIntervalMs);
    connect(&tick, &QTimer::timeout, this, &AwayPage::refreshAddress);
    // Needs the row made above. It gives the page a valid address and status before it is first
    // shown; the timer is still stopped.
    refreshAddress();
}

// An empty source counts as no address. The text is set on its own because setStatus() ignores an
// unchanged status: if the address changes while the row is already done, only setGrantedText()
// updates what is shown.
void AwayPage::refreshAddress() {
    address = source ? source() : std::nullopt;
    if (address) row->setGrantedText("Tailscale address found: " + QString::fromStdString(*address));
    row->setStatus(address ? PageStatus::done : PageStatus::needed);
}

// Refreshes at once, since the first tick comes only after a full interval and the address may
// have changed while the page was hidden.
void AwayPage::showEvent(QShowEvent*) {
    refreshAddress();
    tick.start();
}

void AwayPage::hideEvent(QHideEvent*) { tick.stop(); }

}  // namespace kestrune::tray
