#pragma once

#include "app/tray/onboarding/OnboardingHooks.h"
#include "core/Onboarding/OnboardingFlow.h"
#include "core/Onboarding/OnboardingProgressStore.h"
#include "core/Onboarding/OnboardingState.h"

#include <QWidget>

#include <optional>
#include <string>

class QStackedWidget;

namespace kestrune::tray {

class AwayPage;
class OnboardingFooter;
class PairPage;
class PermissionPage;
class ReadyPage;
class StepDots;
class WelcomePage;

// The content of the onboarding window: the step dots, the current page and the footer. It drives the
// onboarding flow with the permission state it is given, moves on by itself when a permission is
// granted or a phone pairs, and records the user's progress in the onboarding store. While it is on
// screen the permissions are polled every second.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    // start: the entry page's flow; inputs and sessionConnected: the state at creation, against which
    // later changes are measured.
    OnboardingView(OnboardingFlow start, OnboardingInputs inputs, bool sessionConnected,
                   OnboardingProgressStore& progress, OnboardingHooks hooks, QWidget* parent = nullptr);

    // The permissions monitor's state. A change of inputs may move the flow on.
    void setInputs(const OnboardingInputs& inputs);
    void setMacSoundRequesting(bool requesting);
    // The application model's state. A change of the session flag refreshes the monitor with it.
    void setSessionConnected(bool connected);
    void setPhoneName(const std::optional<std::string>& name);
    void setLoginItemRegistered(bool registered);
    // The link the pairing page's QR card shows (when it is a PairingQRCard).
    void setPairingLink(const std::optional<std::string>& link);

    const OnboardingFlow& flow() const { return flow_; }
    OnboardingState state() const { return OnboardingState{inputs_}; }

    // Applies a new flow: records leaving the welcome page and reaching the end of setup, then shows it.
    void move(const OnboardingFlow& next);
    // What the primary button does on the current page.
    void primary();

    QWidget* currentPage() const;
    StepDots* stepDots() const { return dots; }
    OnboardingFooter* footer() const { return footer_; }
    WelcomePage* welcomePage() const { return welcome; }
    PermissionPage* permissionPage(OnboardingPage page) const;
    PairPage* pairPage() const { return pair; }
    ReadyPage* readyPage() const { return ready; }
    AwayPage* awayPage() const { return away; }
    // The fade of the last page change has ended.
    bool settled() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render(bool pageChanged);
    void fadeIn(QWidget* page);

    OnboardingFlow flow_;
    OnboardingInputs inputs_;
    bool sessionConnected_;
    std::optional<std::string> phoneName_;
    bool macSoundRequesting_ = false;
    OnboardingProgressStore& progress;
    OnboardingHooks hooks;

    StepDots* dots;
    QStackedWidget* pages;
    OnboardingFooter* footer_;
    WelcomePage* welcome;
    PermissionPage* screenPage;
    PermissionPage* inputPage;
    PairPage* pair;
    ReadyPage* ready;
    AwayPage* away;
};

}  // namespace kestrune::tray
