// Small helpers that tests share for processes and loopback ports.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace testsupport {

// True once the process is gone or only a zombie waiting for its parent.
bool ProcessEnded(pid_t pid);
// Polls ProcessEnded until timeout; false when the process still runs then.
bool WaitProcessEnded(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A port on 127.0.0.1 that was free a moment ago (bound to 0 and closed):
// SOCK_STREAM for TCP, SOCK_DGRAM for UDP. 0 when none could be had.
int FreeLoopbackPort(int socketType);

}  // namespace testsupport
