#pragma once

#include "core/Input/TypeStep.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Splits text into typing steps: characters the US keyboard has become key presses, runs of the others
// become Unicode chunks of at most chunkLimit UTF-16 code units (a longer single character stays whole).
namespace TypePlan {

inline constexpr int chunkLimit = 20;

std::vector<TypeStep> steps(std::string_view text);
std::vector<std::string> chunks(std::string_view text);

}  // namespace TypePlan

}  // namespace kestrune
