#pragma once

struct _XDisplay;

namespace kestrune {

// Whether another X client holds the keyboard grab, as every X screen locker does while it is locked:
// asks for the grab itself on the root window; refused means it is held, and a grab that was granted is
// let go at once. Waits for the server's answer.
bool keyboardGrabbedByAnotherClient(_XDisplay* display);

}  // namespace kestrune
