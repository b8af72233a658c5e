#include "core/xqvListener/SessionPort.h"

#include <atomic>

namespace xqvListener {

namespace {
std::atomic<ISessionPort*> programPort{nullptr};
}

ISessionPort* ProgramSessionPort() { return programPort.load(std::memory_order_acquire); }

void SetProgramSessionPort(ISessionPort* port) {
    programPort.store(port, std::memory_order_release);
}

}  // namespace xqvListener
