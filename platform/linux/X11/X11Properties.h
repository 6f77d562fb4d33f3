#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrune::X11Properties {

// A window's 32-bit property (one long per value, as Xlib hands them), at most maxValues of them; nothing
// when the window has no such property of that type or is gone (the error is caught, never fatal).
std::optional<std::vector<unsigned long>> cardinals(Display* display, Window window, Atom property, Atom type,
                                                    long maxValues = 4096);
// A window's 8-bit property as bytes (nul separators kept), at most maxBytes; nothing when absent or gone.
std::optional<std::string> text(Display* display, Window window, Atom property, Atom type = AnyPropertyType,
                                long maxBytes = 4096);

}  // namespace kestrune::X11Properties
