#pragma once

#include "core/Onboarding/OnboardingFlow.h"
#include "core/Onboarding/OnboardingState.h"

#include <QColor>
#include <QWidget>

class QLabel;

namespace kestrune::tray {

// Where the user is in setup: one 4-px capsule per page after the welcome page (mint when its step is
// done, amber for the current page, faded amber before it, the outline colour after it) and a "N/5"
// counter, empty on the welcome page.
class StepDots : public QWidget {
    Q_OBJECT
public:
    explicit StepDots(QWidget* parent = nullptr);

    void setState(const OnboardingFlow& flow, const OnboardingState& state);

    QColor color(OnboardingPage page) const;
    QString counterText() const;

private:
    class Capsules;

    OnboardingFlow flow;
    OnboardingState state;
    Capsules* capsules;
    QLabel* counter;
};

}  // namespace kestrune::tray
