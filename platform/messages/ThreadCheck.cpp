#include "platform/messages/ThreadCheck.h"

#ifdef QUILLON_THREAD_CHECKS

#include <cstdlib>
#include <string>

#include "platform/log/ProgramLog.h"

namespace platform::messages {

void RequireDispatcherThread(const char* where) {
    IDispatcher* dispatcher = MainDispatcher();
    if (!dispatcher || dispatcher->isDispatcherThread()) return;
    platform::log::LogFailure("messages", std::string(where) + " was called off the main thread");
    std::abort();
}

}  // namespace platform::messages

#endif
