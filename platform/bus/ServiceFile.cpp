#include "platform/bus/ServiceFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/files/AtomicFile.h"
#include "platform/shell/Xdg.h"
#include "platform/text/SystemError.h"

namespace platform::bus {

namespace {

bool HasControlCharacter(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The bus splits Exec like a shell: inside single quotes every character is
// itself, and a quote is closed, escaped and opened again. Its file reader
// also takes backslashes as escapes, so each one is doubled on top of that.
std::string QuoteArgument(std::string_view argument) {
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'')
            quoted += "'\\\\''";
        else if (c == '\\')
            quoted += "\\\\";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::string SessionServicesFolder() { return platform::shell::XdgDataHome() + "/dbus-1/services"; }

std::string ServiceFilePath(std::string_view busName) {
    return SessionServicesFolder() + "/" + std::string(busName) + ".service";
}

std::string ServiceFileText(std::string_view busName, const std::vector<std::string>& command) {
    if (busName.empty() || HasControlCharacter(busName) || command.empty()) return {};
    std::string exec;
    for (const std::string& argument : command) {
        if (HasControlCharacter(argument)) return {};
        if (!exec.empty()) exec += ' ';
        exec += QuoteArgument(argument);
    }
    return "[D-BUS Service]\nName=" + std::string(busName) + "\nExec=" + exec + "\n";
}

bool WriteServiceFile(std::string_view busName, const std::vector<std::string>& command,
                      std::string* error) {
    if (busName.find('/') != std::string_view::npos) {
        if (error) *error = "not a bus name: " + std::string(busName);
        return false;
    }
    const std::string text = ServiceFileText(busName, command);
    if (text.empty()) {
        if (error) *error = "the command cannot be written to a service file";
        return false;
    }
    const std::string path = ServiceFilePath(busName);
    if (ReadWhole(path) == text) return true;
    const std::string folder = SessionServicesFolder();
    if (!platform::shell::ForceFolders(folder, 0700)) {
        if (error) *error = "cannot create " + folder + ": " + text::SystemErrorText(errno);
        return false;
    }
    return platform::files::WriteFileAtomic(path, text, error);
}

bool RemoveServiceFile(std::string_view busName, std::string* error) {
    if (busName.empty() || busName.find('/') != std::string_view::npos) {
        if (error) *error = "not a bus name: " + std::string(busName);
        return false;
    }
    const std::string path = ServiceFilePath(busName);
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (error) *error = "cannot remove " + path + ": " + text::SystemErrorText(errno);
    return false;
}

}  // namespace platform::bus
