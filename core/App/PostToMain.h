#pragma once

#include <functional>

namespace kestrune {

// Hands a task to the thread that owns the user interface's state, without waiting for it: the GUI
// thread in the application, a SerialQueue in tests.
using PostToMain = std::function<void(std::function<void()>)>;

}  // namespace kestrune
