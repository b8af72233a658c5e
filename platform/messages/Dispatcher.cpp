/*
 * Keeps the borrowed main dispatcher in an atomic; the release store and acquire load make the
 * installer's setup visible to readers.
 */
#include "platform/messages/Dispatcher.h"

#include <atomic>

namespace platform::messages {

namespace {
std::atomic<IDispatcher*> mainDispatcher{nullptr};
}

IDispatcher* MainDispatcher() { return mainDispatcher.load(std::memory_order_acquire); }

void SetMainDispatcher(IDispatcher* dispatcher) {
    mainDispatcher.store(dispatcher, std::memory_order_release);
}

}  // namespace platform::messages
