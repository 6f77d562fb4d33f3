/*
 * One class serves both permission pages, which differ only in the texts chosen at construction.
 * After that, setStatus alone changes what is seen: the header's colour, the status row, the
 * restart offer and the hint.
 */
#include "app/tray/onboarding/PermissionPage.h"

#include "app/tray/Theme.h"
#include "app/tray/onboarding/GrantStatusRow.h"
#include "app/tray/onboarding/OnboardingText.h"
#include "app/tray/onboarding/PageHeader.h"
#include "app/tray/onboarding/RelaunchHint.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrune::tray {

namespace {

// The members point to string literals, which live as long as the program, so the struct can be
// returned and copied freely.
struct PermissionTexts {
    const char* icon;
    const char* title;
    const char* text;
    const char* granted;
    const char* hint;
};

// A page other than accessibility gets the screen-sharing texts.
PermissionTexts texts(OnboardingPage page) {
    if (page == OnboardingPage::accessibility)
        return {"cursorarrow.click.2", "Hand the phone your pointer and keys",
                "Varno posts the taps, clicks and keys you send from the phone through the X server's XTEST "
                "extension. Without it, the phone gets a view-only screen.",
                "Allowed: Varno can relay input",
                "Most X servers have XTEST on; a server started with it switched off (-extension XTEST) needs "
                "a restart without that option. Already on but this page won't update? Quit and reopen Varno."};
    return {"rectangle.on.rectangle", "Share this screen with the phone",
            "Varno streams the display of this X11 session to your phone. Frames go straight to the phone; "
            "nothing is saved.",
            "Allowed: Varno can show this screen",
            "Log in to an X11 session (Xorg); a Wayland session without X cannot be shared. Varno may need a "
            "restart before a change of session takes effect."};
}

}  // namespace

PermissionPage::PermissionPage(OnboardingPage page, std::function<void()> onRelaunch, QWidget* parent)
    : QWidget(parent), page_(page) {
    const PermissionTexts text = texts(page);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    pageHeader = new PageHeader(text.icon, text.title, text.text, Theme::amber());
    row = new GrantStatusRow(PageStatus::needed, text.granted, QString::fromUtf8("Checking every second…"),
                             "Not allowed yet");
    relaunch = new RelaunchHint(std::move(onRelaunch));
    hintLabel = OnboardingText::paragraph(text.hint, 12, Theme::textSecondary());
    column->addWidget(pageHeader);
    column->addWidget(row);
    column->addWidget(relaunch);
    column->addWidget(hintLabel);
    column->addStretch(1);
    // Must come after the widgets are in the layout, which makes them children of this page:
    // showing the hint while it had no parent would open it as a window of its own. It also hides
    // the restart offer from the start.
    setStatus(PageStatus::needed, false);
}

// The restart offer is decided by the caller and does not depend on the status here. For example,
// (needed, true) gives an amber header with both offer and hint visible, while (done, false) gives
// a mint header with both hidden.
void PermissionPage::setStatus(PageStatus status, bool offersRelaunch) {
    // The header's own icon is passed back, so only its colour changes.
    pageHeader->setIcon(pageHeader->icon(), status == PageStatus::done ? Theme::mint() : Theme::amber());
    row->setStatus(status);
    relaunch->setVisible(offersRelaunch);
    hintLabel->setVisible(status != PageStatus::done);
}

}  // namespace kestrune::tray
