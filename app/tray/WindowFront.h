#pragma once

#include <QString>

#include <array>
#include <functional>

namespace kestrune::tray {

// Opens a window by its identifier (the window's object name) and brings it to the front, again a few
// times while the window may still be on its way: a tray program has no window of its own that the
// desktop would raise it with.
namespace WindowFront {

// Seconds after the open at which the window is raised.
inline constexpr std::array<double, 4> retryDelays{0, 0.15, 0.4, 0.8};

// Calls `openWindow` with the identifier, then raises the window at each of the retry delays.
void open(const QString& identifier, const std::function<void(const QString&)>& openWindow);

// Raises and activates every visible top-level window (restoring a minimised one) whose object name begins with the identifier;
// nothing when there is none.
void raise(const QString& identifier);

}  // namespace WindowFront

}  // namespace kestrune::tray
