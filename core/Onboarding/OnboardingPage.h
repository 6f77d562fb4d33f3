#pragma once

#include <optional>

namespace kestrune {

// The pages of the onboarding window, in display order; the raw values are the order from 0.
enum class OnboardingPage { welcome = 0, screenRecording = 1, accessibility = 2, pairPhone = 3, ready = 4, away = 5 };

// The page with this raw value; none outside 0...5.
inline std::optional<OnboardingPage> onboardingPage(int raw) {
    if (raw < 0 || raw > static_cast<int>(OnboardingPage::away)) return std::nullopt;
    return static_cast<OnboardingPage>(raw);
}

// How a permission or pairing page presents itself.
enum class PageStatus { needed, waiting, done };

// What the primary button of the current page does.
enum class OnboardingAction { advance, openSettings, waitForPhone, finish };

}  // namespace kestrune
