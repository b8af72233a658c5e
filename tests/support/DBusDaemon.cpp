#include "support/DBusDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/bus/BusService.h"
#include "support/Processes.h"

namespace testsupport {

DBusDaemon::DBusDaemon(const std::string& folder, const std::string& serviceFolder,
                       const std::string& socketPath) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) savedAddress_ = old;
    std::string dir = folder + "/dbus";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The daemon watches only the service folders that exist when it starts.
    if (!serviceFolder.empty()) std::filesystem::create_directories(serviceFolder, ec);
    std::string config = dir + "/session.conf";
    {
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>"
            << (socketPath.empty() ? "unix:dir=" + dir : "unix:path=" + socketPath)
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n";
        if (!serviceFolder.empty()) out << "  <servicedir>" << serviceFolder << "</servicedir>\n";
        out << "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        if (!out) {
            error_ = "cannot write " + config;
            return;
        }
    }
    // The daemon's complaints go to a log beside its configuration (nor may
    // it hold the test's own output open should the test die first); it
    // prints its address on descriptor 3 once it listens.
    TStartOptions start;
    start.Output = dir + "/dbus-daemon.log";
    start.Append = true;
    start.SearchPath = true;
    pid_ = StartWhenReady(
        {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=3"},
        start, address_, &error_);
    if (pid_ < 0) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

DBusDaemon::~DBusDaemon() {
    EndStarted(pid_);
    if (savedAddress_)
        setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

pid_t BusNameOwnerPid(const std::string& name) {
    uint32_t pid = 0;
    const bool ok = platform::bus::CallMethod(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
         "GetConnectionUnixProcessID", false},
        std::chrono::seconds(10),
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); },
        [&](sd_bus_message* m) { return sd_bus_message_read(m, "u", &pid); });
    return ok ? static_cast<pid_t>(pid) : 0;
}

}  // namespace testsupport
