// The end of the desktop session as a program sees it on Linux: SIGTERM, SIGHUP
// or SIGINT (Ctrl+C in a terminal). The signals are turned into bytes on a
// pipe, so that the event loop can take them up on the main thread and ask the
// main window, as the end-of-session query did.
//
// Threads: any thread may install it (the first call does); the handler only
// writes to the pipe.
#pragma once

namespace platform::bus {

// Installs the handlers (once) and returns the pipe's read end, readable when
// a signal came; -1 when the pipe could not be made. Each signal is one byte
// holding its number.
int SessionEndSignalFd();

}  // namespace platform::bus
