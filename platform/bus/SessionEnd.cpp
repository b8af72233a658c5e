#include "platform/bus/SessionEnd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace platform::bus {

namespace {

int gPipe[2] = {-1, -1};

extern "C" void OnSessionEndSignal(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

int SessionEndSignalFd() {
    static const int fd = [] {
        if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        struct sigaction sa {};
        sa.sa_handler = OnSessionEndSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
        return gPipe[0];
    }();
    return fd;
}

}  // namespace platform::bus
