#pragma once

namespace kestrune {

// The setup steps. `macSound` and `localNetwork` are optional; the local network is never probed.
enum class OnboardingStep { screenRecording, accessibility, macSound, localNetwork, pairPhone };

// The state of one step. `info`: the step has no state that can be checked.
enum class StepState { done, needed, unknown, info };

}  // namespace kestrune
