#pragma once

#include "core/App/PostToMain.h"
#include "platform/Runtime/MainThread.h"

namespace kestrune::tray {

// The GUI thread as the core's main-thread objects see it: posting from any thread (a queued call on the
// application object, never waiting), and repeating timers there. Needs the QApplication to exist.
namespace GuiThread {

PostToMain post();
MainThread mainThread();

}  // namespace GuiThread

}  // namespace kestrune::tray
