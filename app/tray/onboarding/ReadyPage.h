#pragma once

#include "core/Onboarding/OnboardingStep.h"

#include <QWidget>

#include <functional>

class QPushButton;
class QStackedWidget;

namespace kestrune::tray {

class BusyIndicator;
class PageHeader;
class SymbolIcon;
class ToggleSwitch;

// The last setup page: the defaults (open at login, desktop sound, clipboard and files) with their
// controls.
class ReadyPage : public QWidget {
    Q_OBJECT
public:
    // onLoginItem: the user flipped the login switch to the given value; onAllowSound: "Allow" was pressed.
    ReadyPage(std::function<void(bool)> onLoginItem, std::function<void()> onAllowSound, QWidget* parent = nullptr);

    // The switch shows whether the login item is registered.
    void setLoginItemRegistered(bool registered);
    // The sound control: a check mark when the step is done, progress while a request runs, else "Allow".
    void setMacSound(StepState state, bool requesting);

    enum class SoundControl { granted, requesting, allow };
    SoundControl soundControl() const;
    ToggleSwitch* loginSwitch() const { return loginToggle; }
    QPushButton* allowButton() const { return allow; }
    PageHeader* header() const { return pageHeader; }

private:
    PageHeader* pageHeader;
    ToggleSwitch* loginToggle;
    QStackedWidget* soundStack;
    QPushButton* allow;
    bool registered = false;
};

}  // namespace kestrune::tray
