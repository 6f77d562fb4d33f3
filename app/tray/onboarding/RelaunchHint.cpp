/*
 * Lays out one row of arrow, explanation and button on an amber-tinted card, and passes the
 * button's clicks to the callback given at construction. The text takes the spare width, so the
 * button stays at the trailing edge.
 */
#include "app/tray/onboarding/RelaunchHint.h"

#include "app/tray/AmberButtonStyle.h"
#include "app/tray/SymbolIcon.h"
#include "app/tray/Theme.h"
#include "app/tray/onboarding/OnboardingText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kestrune::tray {

RelaunchHint::RelaunchHint(std::function<void()> onRelaunch, QWidget* parent)
    : RoundedPanel(Theme::withOpacity(Theme::amber(), 0.08), 12, std::nullopt, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new SymbolIcon("arrow.clockwise", 14, Theme::amber(), QFont::Medium), 0, Qt::AlignVCenter);
    QLabel* text = OnboardingText::paragraph("Switched it on already? Varno sees the change after it restarts.", 12,
                                             Theme::textPrimary());
    row->addWidget(text, 1, Qt::AlignVCenter);
    relaunchButton = new QPushButton("Quit && Reopen");  // "&&" shows one "&" rather than a mnemonic
    AmberButtonStyle{false}.apply(*relaunchButton);
    // The lambda takes over the callback, so it lives as long as the connection, which ends when
    // this card is destroyed. An empty callback is allowed and makes the click do nothing.
    connect(relaunchButton, &QPushButton::clicked, this, [onRelaunch = std::move(onRelaunch)] {
        if (onRelaunch) onRelaunch();
    });
    row->addWidget(relaunchButton, 0, Qt::AlignVCenter);
}

}  // namespace kestrune::tray
