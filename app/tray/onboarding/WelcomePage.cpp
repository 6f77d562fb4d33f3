/*
 * Builds a static page from top to bottom: a header, three bullet rows and a stretch that takes
 * the remaining height. Nothing changes after construction; only the header pointer is kept, for
 * the accessor.
 */
#include "app/tray/onboarding/WelcomePage.h"

#include "app/tray/SymbolIcon.h"
#include "app/tray/Theme.h"
#include "app/tray/onboarding/OnboardingText.h"
#include "app/tray/onboarding/PageHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune::tray {

namespace {

// Returns a row that has no parent yet, so the caller must add it to a layout. Its widgets get
// their parent once that layout is attached to the page. The fixed slot of 20 px centres symbols
// of different widths, so the text in each row starts at 28 px (20 plus the spacing of 8).
QLayout* bullet(const QString& icon, const QString& text) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* slot = new QWidget;
    slot->setFixedWidth(20);
    auto* slotLayout = new QHBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->addWidget(new SymbolIcon(icon, 15, Theme::amber()), 0, Qt::AlignCenter);
    // Top alignment keeps the symbol beside the first line when the text wraps.
    row->addWidget(slot, 0, Qt::AlignTop);
    row->addWidget(OnboardingText::paragraph(text, 13, Theme::textPrimary()), 1);
    return row;
}

}  // namespace

WelcomePage::WelcomePage(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    pageHeader = new PageHeader("laptopcomputer.and.iphone", "Put this computer on your phone",
                                "Setup takes about a minute: check that this X11 session lets Varno see the "
                                "screen and send input, then point Varno on Android at a code on this screen.",
                                Theme::amber());
    column->addWidget(pageHeader);

    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(10);
    bullets->addLayout(bullet("rectangle.on.rectangle", "Screen access in an X11 session, so the phone can show "
                                                        "this display"));
    bullets->addLayout(bullet("cursorarrow.click.2", "Input through the X server's XTEST extension, so taps and "
                                                     "keys from the phone reach this computer"));
    bullets->addLayout(bullet("qrcode", "A single QR scan to pair; later connections need no scan"));
    // Attaching the bullets to the page's own layout makes the page the parent of the widgets in
    // them.
    column->addLayout(bullets);
    column->addStretch(1);
}

}  // namespace kestrune::tray
