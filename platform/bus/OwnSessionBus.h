// A session bus of the program's own, for a start that finds none (a shell
// without a login session, su, ssh): a dbus-daemon listening at "bus" in the
// user's runtime folder, where sd-bus, the installer, the uninstaller and a
// second start look when DBUS_SESSION_BUS_ADDRESS is not set. It lives as
// long as the object: ended by its pid when the object goes, and by the
// kernel when the program dies first. It runs in a process group of its own,
// so Ctrl+C in the program's terminal reaches the program's own stop alone.
//
// Threads: create and destroy on the main thread (the one that lives as long
// as the program: the daemon ends with the thread that started it).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace platform::bus {

class TOwnSessionBus {
  public:
    // Ends the daemon (SIGTERM, then SIGKILL when it does not end) and waits for it.
    ~TOwnSessionBus();
    TOwnSessionBus(const TOwnSessionBus&) = delete;
    TOwnSessionBus& operator=(const TOwnSessionBus&) = delete;

    // Starts daemon (the dbus-daemon program file) at <runtime folder>/bus and
    // waits until it listens, when DBUS_SESSION_BUS_ADDRESS is unset or empty
    // and nothing listens there. Null when something does (or the environment
    // names a bus), and null with the reason when none could be started.
    static std::unique_ptr<TOwnSessionBus> StartWhenMissing(const std::string& daemon,
                                                            std::string* error = nullptr);

    pid_t Pid() const { return pid_; }
    // The address the daemon listens at.
    const std::string& Address() const { return address_; }

  private:
    TOwnSessionBus(pid_t pid, std::string address);

    pid_t pid_;
    std::string address_;
};

}  // namespace platform::bus
