// The main-thread rule, checked: a unit whose methods belong to the main
// dispatcher's thread calls RequireDispatcherThread at their top. With the
// checks compiled in (the CMake option QUILLON_THREAD_CHECKS, on whenever the
// tests are built) a call from any other thread writes one line to the program
// log, naming where, and aborts, so a test that breaks the rule fails loudly.
// Without a main dispatcher installed (tools, tests that run no loop) there is
// no main thread to compare with and nothing is checked. Without the checks
// compiled in the call costs nothing.
//
// Threads: any thread.
#pragma once

#include "platform/messages/Dispatcher.h"

namespace platform::messages {

#ifdef QUILLON_THREAD_CHECKS
// Aborts when a main dispatcher is installed and this is not its thread.
void RequireDispatcherThread(const char* where);
#else
inline void RequireDispatcherThread(const char*) {}
#endif

}  // namespace platform::messages
