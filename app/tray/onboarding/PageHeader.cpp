/*
 * Lays out a page's icon tile, title and explanation, and lets the page change the icon and its
 * colour later. The current icon and colour are read back from the symbol itself, so there is no
 * second copy to keep in step.
 */
#include "app/tray/onboarding/PageHeader.h"

#include "app/tray/RoundedPanel.h"
#include "app/tray/SymbolIcon.h"
#include "app/tray/onboarding/OnboardingText.h"
#include "app/tray/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune::tray {

PageHeader::PageHeader(const QString& icon, const QString& title, const QString& text, const QColor& tint,
                       QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The tile takes the symbol's colour at 0.13 opacity; setIcon repeats this figure, so change
    // both together.
    tile = new RoundedPanel(Theme::withOpacity(tint, 0.13), 14);
    tile->setFixedSize(52, 52);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    symbol = new SymbolIcon(icon, 22, tint, QFont::DemiBold);
    tileLayout->addWidget(symbol, 0, Qt::AlignCenter);
    column->addWidget(tile, 0, Qt::AlignLeft);

    titleLabel = OnboardingText::paragraph(title, 24, Theme::textPrimary(), QFont::Bold);
    column->addWidget(titleLabel);
    column->addWidget(OnboardingText::paragraph(text, 13, Theme::textSecondary()));
}

// Symbol and tile are recoloured together. To change only the colour, pass icon() back in, as
// PermissionPage does.
void PageHeader::setIcon(const QString& icon, const QColor& tint) {
    symbol->setSymbol(icon, tint);
    tile->setFill(Theme::withOpacity(tint, 0.13));
}

QString PageHeader::icon() const { return symbol->name(); }

QColor PageHeader::tint() const { return symbol->colour(); }

QString PageHeader::title() const { return titleLabel->text(); }

}  // namespace kestrune::tray
