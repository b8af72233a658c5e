// A stand-in mail client for the restart dialog's tests: it owns a main
// window class on the session bus and, when asked, an automation object, and
// closes when it receives the close request (WM_CLOSE for the window, the
// named method for the object), unless told to refuse it.
//
//   mail_client_standin --class NAME [--object PROGID --method NAME]
//                       [--record FILE] [--refuse N | --stubborn]
//
// --record: one line per event is added to FILE: "start <pid>", "close-request
// <pid>", "closed <pid>". --refuse N: the first N close requests are refused
// (a client busy with its own questions); --stubborn refuses all of them.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/bus/BusService.h"
#include "platform/bus/RunningObject.h"
#include "platform/bus/WindowBus.h"
#include "platform/messages/EventLoop.h"

namespace {

std::string recordFile;
std::atomic<int> refuse{0};
bool stubborn = false;

void Record(const char* event) {
    if (recordFile.empty()) return;
    const std::string line = std::string(event) + " " + std::to_string(getpid()) + "\n";
    const int fd = open(recordFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());
    close(fd);
}

// True when the request closes the client.
bool CloseRequested() {
    Record("close-request");
    if (stubborn) return false;
    return refuse.fetch_sub(1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string windowClass, progId, method;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];  // NOLINT(clang-analyzer-cplusplus.StringChecker): i < argc
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--class" && next) {
            windowClass = next;
            ++i;
        } else if (a == "--object" && next) {
            progId = next;
            ++i;
        } else if (a == "--method" && next) {
            method = next;
            ++i;
        } else if (a == "--record" && next) {
            recordFile = next;
            ++i;
        } else if (a == "--refuse" && next) {
            refuse = static_cast<int>(std::strtol(next, nullptr, 10));
            ++i;
        } else if (a == "--stubborn") {
            stubborn = true;
        } else {
            std::fprintf(stderr, "mail_client_standin: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (windowClass.empty()) {
        std::fprintf(stderr, "mail_client_standin: --class is required\n");
        return 2;
    }

    platform::messages::EventLoop loop;
    std::unique_ptr<platform::bus::TBusService> object;
    if (!progId.empty()) {
        // The reply goes out before the client goes, as an automation call returns first.
        platform::bus::TBusMethod close{
            method, "", "", [&loop](platform::bus::TBusCall&) {
                if (CloseRequested())
                    std::thread([&loop] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        loop.quit();
                    }).detach();
            }};
        object = std::make_unique<platform::bus::TBusService>(
            platform::bus::TBusObject{platform::bus::BusNameForProgID(progId),
                                      platform::bus::kRunningObjectPath,
                                      platform::bus::kRunningObjectInterface,
                                      platform::bus::kRunningObjectError,
                                      {std::move(close)}});
        std::string error;
        if (!object->Open(&error)) {
            std::fprintf(stderr, "mail_client_standin: %s\n", error.c_str());
            return 1;
        }
    }
    platform::bus::TBusWindow window(windowClass, loop, [&loop](uint32_t msg, int32_t, int32_t) {
        if (msg == platform::bus::WM_CLOSE && CloseRequested()) loop.quit();
        return 0;
    });
    std::string error;
    if (!window.Open(&error)) {
        std::fprintf(stderr, "mail_client_standin: %s\n", error.c_str());
        return 1;
    }
    Record("start");
    loop.run();
    Record("closed");
    return 0;
}
