/*
 * Builds a settings row around a control that the caller creates, and keeps a pointer to that
 * control for later access. The card does not connect to the control's signals or read its state.
 */
#include "app/tray/onboarding/SettingCard.h"

#include "app/tray/SymbolIcon.h"
#include "app/tray/Theme.h"
#include "app/tray/onboarding/OnboardingText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune::tray {

// The control must not be null; adding it to the row makes it a child of this card, which then
// deletes it.
SettingCard::SettingCard(const QString& icon, const QString& title, const QString& line, QWidget* control,
                         QWidget* parent)
    : RoundedPanel(Theme::panel(), 12, Theme::stroke(), parent), controlWidget(control) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);

    auto* iconSlot = new QWidget;
    iconSlot->setFixedWidth(24);
    auto* iconLayout = new QHBoxLayout(iconSlot);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(new SymbolIcon(icon, 18, Theme::amber()), 0, Qt::AlignCenter);
    row->addWidget(iconSlot, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(OnboardingText::label(title, 13, Theme::textPrimary(), QFont::DemiBold));
    texts->addWidget(OnboardingText::paragraph(line, 11, Theme::textSecondary()));
    row->addLayout(texts, 1);

    // This adds to the row spacing of 14, so 22 px separate the texts from the control.
    row->addSpacing(8);
    row->addWidget(control, 0, Qt::AlignVCenter);
}

}  // namespace kestrune::tray
