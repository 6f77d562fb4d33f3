#pragma once

#include "app/tray/onboarding/OnboardingHooks.h"
#include "core/Onboarding/OnboardingFlow.h"
#include "core/Onboarding/OnboardingProgressStore.h"

#include <QWidget>

namespace kestrune::tray {

class OnboardingView;

// The "Set Up Varno" window: 560 x 640, not resizable, dark, on the theme's background, holding the
// onboarding view. It is created hidden; closing it only hides it, and so does "Done".
class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 560;
    static constexpr int height = 640;

    OnboardingWindow(OnboardingFlow start, OnboardingInputs inputs, bool sessionConnected,
                     OnboardingProgressStore& progress, OnboardingHooks hooks, QWidget* parent = nullptr);

    OnboardingView* view() const { return content; }

private:
    OnboardingView* content;
};

}  // namespace kestrune::tray
