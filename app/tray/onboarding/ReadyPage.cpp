/*
 * Offers the last settings as cards: a login switch, a sound permission and a fixed note on the
 * clipboard. Clicks are only reported through the two callbacks; what the controls show is set
 * from outside by setLoginItemRegistered and setMacSound. The sound card's control is a small
 * stack whose index is the SoundControl value, so the stack itself holds that state.
 */
#include "app/tray/onboarding/ReadyPage.h"

#include "app/tray/AmberButtonStyle.h"
#include "app/tray/BusyIndicator.h"
#include "app/tray/SymbolIcon.h"
#include "app/tray/Theme.h"
#include "app/tray/ToggleSwitch.h"
#include "app/tray/onboarding/OnboardingText.h"
#include "app/tray/onboarding/PageHeader.h"
#include "app/tray/onboarding/SettingCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrune::tray {

namespace {

// Keeps the content at its own size in the middle of the stack, which would otherwise stretch it
// to fill the space.
QWidget* centred(QWidget* content) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 0, Qt::AlignCenter);
    return box;
}

}  // namespace

ReadyPage::ReadyPage(std::function<void(bool)> onLoginItem, std::function<void()> onAllowSound, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    pageHeader = new PageHeader("checkmark.seal", "You're set",
                                "Defaults below. Change any of them now, or later from the tray menu.", Theme::mint());
    column->addWidget(pageHeader);

    loginToggle = new ToggleSwitch;
    loginToggle->setAccessibleName("Open at login");
    connect(loginToggle, &ToggleSwitch::clicked, this, [this, onLoginItem = std::move(onLoginItem)](bool on) {
        // The switch follows the registration, not the click: it changes once the login item did.
        loginToggle->setChecked(registered);
        // With registered false, a click arrives as on = true: the switch is put back to off, the
        // callback gets true, and the switch turns on when setLoginItemRegistered(true) is called.
        if (onLoginItem) onLoginItem(on);
    });
    column->addWidget(new SettingCard("power", "Open at login",
                                      "Starts Varno when you log in, so a reboot doesn't cut the phone off.",
                                      loginToggle));

    soundStack = new QStackedWidget;
    // The tick, the busy indicator and the button must be added in the order of SoundControl's
    // values, because setMacSound and soundControl cast between value and index.
    soundStack->addWidget(centred(new SymbolIcon("checkmark.circle.fill", 16, Theme::mint())));
    soundStack->addWidget(centred(new BusyIndicator(14)));
    allow = new QPushButton("Allow");
    AmberButtonStyle{false}.apply(*allow);
    connect(allow, &QPushButton::clicked, this, [onAllowSound = std::move(onAllowSound)] {
        if (onAllowSound) onAllowSound();
    });
    soundStack->addWidget(centred(allow));
    // Sized to the button after its style is applied, so the card does not shift when the smaller
    // tick or busy indicator takes its place.
    soundStack->setFixedSize(allow->sizeHint());
    soundStack->setCurrentIndex(static_cast<int>(SoundControl::allow));
    column->addWidget(new SettingCard("speaker.wave.2.fill", "Desktop sound on the phone (optional)",
                                      "Needs a PulseAudio sound server (or PipeWire's). You can also allow it later.",
                                      soundStack));

    column->addWidget(new SettingCard("doc.on.clipboard", "Clipboard and files",
                                      "Copies sync both ways and files from the phone land in Downloads.",
                                      OnboardingText::label("Always on", 11, Theme::textSecondary())));
    column->addStretch(1);
}

void ReadyPage::setLoginItemRegistered(bool isRegistered) {
    // Remembered as well as shown, because the click handler needs this value to undo the switch's
    // own change.
    registered = isRegistered;
    loginToggle->setChecked(isRegistered);
}

void ReadyPage::setMacSound(StepState state, bool requesting) {
    SoundControl control = SoundControl::allow;
    // A granted permission wins over a request still marked as running: (done, true) shows the
    // tick. Without either, the button stays, so the user can ask again.
    if (state == StepState::done)
        control = SoundControl::granted;
    else if (requesting)
        control = SoundControl::requesting;
    soundStack->setCurrentIndex(static_cast<int>(control));
}

ReadyPage::SoundControl ReadyPage::soundControl() const {
    return static_cast<SoundControl>(soundStack->currentIndex());
}

}  // namespace kestrune::tray
