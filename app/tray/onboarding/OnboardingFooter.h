#pragma once

#include "core/Onboarding/OnboardingFlow.h"
#include "core/Onboarding/OnboardingState.h"

#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;

namespace kestrune::tray {

// The row under each page: "Back" (not on the welcome page), the skip button while the page can be
// skipped, and the primary button. The primary button is dimmed to 55 % and disabled while the page
// waits for a phone.
class OnboardingFooter : public QWidget {
    Q_OBJECT
public:
    OnboardingFooter(std::function<void()> onBack, std::function<void()> onSkip, std::function<void()> onPrimary,
                     QWidget* parent = nullptr);

    void setState(const OnboardingFlow& flow, const OnboardingState& state);

    // The primary button's title for a flow and state.
    static QString primaryLabel(const OnboardingFlow& flow, const OnboardingState& state);
    // The skip button's title on a page that can be skipped.
    static QString skipLabel(OnboardingPage page);

    QPushButton* backButton() const { return back; }
    QPushButton* skipButton() const { return skip; }
    QPushButton* primaryButton() const { return primary; }

private:
    QPushButton* back;
    QPushButton* skip;
    QPushButton* primary;
};

}  // namespace kestrune::tray
