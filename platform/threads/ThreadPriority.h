// Scheduling priority of the calling thread, for background work that must
// always give way to mail checking. Any thread; each call affects only the
// thread that makes it. Never throws.
#pragma once

namespace platform::threads {

// Lowers the calling thread's priority by one step (its nice value goes up by
// one). False when the system refused.
bool LowerCurrentThreadPriority();

}  // namespace platform::threads
