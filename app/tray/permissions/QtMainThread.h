#pragma once

#include "platform/Runtime/MainThread.h"

class QObject;

namespace kestrune {

// The application's GUI thread as the main thread of the objects the UI drives: posted work runs from
// the Qt event loop, repeating work on a QTimer. Work tied to `context` is dropped once it is destroyed
// (by default the application object). Timers are made on the GUI thread; cancelling works from any thread.
MainThread qtMainThread(QObject* context = nullptr);

}  // namespace kestrune
