/*
 * Keeps one status and three texts, and redraws the icon, progress indicator and label from them.
 * The constructor and both setters change the stored values and then call apply(), the one place
 * that touches what is shown.
 */
#include "app/tray/onboarding/GrantStatusRow.h"

#include "app/tray/BusyIndicator.h"
#include "app/tray/SymbolIcon.h"
#include "app/tray/Theme.h"
#include "app/tray/onboarding/OnboardingText.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kestrune::tray {

GrantStatusRow::GrantStatusRow(PageStatus status, QString grantedText, QString waitingText, QString neededText,
                               QWidget* parent)
    : RoundedPanel(Theme::panel(), 12, Theme::stroke(), parent),
      current(status),
      grantedText(std::move(grantedText)),
      waitingText(std::move(waitingText)),
      neededText(std::move(neededText)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    symbol = new SymbolIcon("circle.dashed", 15, Theme::amber(), QFont::Medium);
    progress = new BusyIndicator(14);
    label = OnboardingText::paragraph({}, 13, Theme::textPrimary(), QFont::Medium);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    row->addWidget(progress, 0, Qt::AlignVCenter);
    // The text takes the rest of the row and wraps: a phone's name or an address can be long.
    row->addWidget(label, 1, Qt::AlignVCenter);
    // The widgets are children of this row by now. Unhiding them without a parent would open each
    // as a window of its own.
    apply();
}

// An unchanged status returns early, so repeated checks cause no redraw.
void GrantStatusRow::setStatus(PageStatus status) {
    if (status == current) return;
    current = status;
    apply();
}

// Can be called in any status; the text shows only while the status is done, and is otherwise kept
// for later.
void GrantStatusRow::setGrantedText(const QString& text) {
    grantedText = text;
    apply();
}

QString GrantStatusRow::text() const { return label->text(); }

// Asks isHidden() rather than isVisible(), so the answer holds even while the row itself is not on
// screen.
bool GrantStatusRow::showsProgress() const { return !progress->isHidden(); }

void GrantStatusRow::apply() {
    switch (current) {
    case PageStatus::needed:
        symbol->setSymbol("circle.dashed", Theme::amber());
        label->setText(neededText);
        OnboardingText::setColour(*label, Theme::textPrimary());
        break;
    case PageStatus::waiting:
        label->setText(waitingText);
        OnboardingText::setColour(*label, Theme::textPrimary());
        break;
    case PageStatus::done:
        symbol->setSymbol("checkmark.circle.fill", Theme::mint());
        label->setText(grantedText);
        OnboardingText::setColour(*label, Theme::mint());
        break;
    }
    // Exactly one of the two is shown. Waiting leaves the symbol's old picture alone, as it is
    // hidden and the other two cases set it again.
    symbol->setHidden(current == PageStatus::waiting);
    progress->setHidden(current != PageStatus::waiting);
}

}  // namespace kestrune::tray
