#pragma once

namespace kestrune {

// The unit of a scroll's deltas: lines (wheel notches) or pixels.
enum class ScrollUnit { line, px };

// The phone's gesture phase of a scroll.
enum class ScrollPhase { begin, change, end, momentum, momentumEnd };

}  // namespace kestrune
