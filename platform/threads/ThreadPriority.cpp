#include "platform/threads/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform::threads {

bool LowerCurrentThreadPriority() {
    // On Linux the nice value belongs to the thread, addressed by its id.
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (current == -1 && errno != 0) return false;
    if (current >= 19) return true;
    return ::setpriority(PRIO_PROCESS, self, current + 1) == 0;
}

}  // namespace platform::threads
