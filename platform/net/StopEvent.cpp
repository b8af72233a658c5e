#include "platform/net/StopEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/net/NetError.h"
#include "platform/text/SystemError.h"

namespace platform::net {

StopEvent::StopEvent() {
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) {
        throw NetError(NetErrorKind::Failed,
                       std::string("eventfd: ") + text::SystemErrorText(errno));
    }
}

StopEvent::~StopEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void StopEvent::Signal() {
    if (signalled_.exchange(true)) return;
    // The counter is never read back, so the descriptor stays readable for every poll.
    std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

}  // namespace platform::net
