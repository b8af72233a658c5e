#include "platform/shell/Autostart.h"

#include <unistd.h>

#include <cerrno>

#include "platform/files/AtomicFile.h"
#include "platform/shell/Xdg.h"

namespace platform::shell {

namespace {

std::string AutostartFolder() { return XdgConfigHome() + "/autostart"; }

bool HasControlCharacter(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Backslashes doubled, as a desktop entry's string values want them.
std::string EscapeString(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string AutostartFile(std::string_view name) {
    return AutostartFolder() + "/" + std::string(name) + ".desktop";
}

std::string QuoteExecArgument(std::string_view argument) {
    if (HasControlCharacter(argument)) return {};
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeString(quoted);
}

bool WriteAutostartEntry(std::string_view name, std::string_view displayName,
                         const std::vector<std::string>& command) {
    if (name.empty() || name.find('/') != std::string_view::npos || command.empty() ||
        HasControlCharacter(displayName))
        return false;
    std::string exec;
    for (const std::string& argument : command) {
        std::string quoted = QuoteExecArgument(argument);
        if (quoted.empty()) return false;
        if (!exec.empty()) exec += ' ';
        exec += quoted;
    }
    std::string contents =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        EscapeString(displayName) +
        "\n"
        "Exec=" +
        exec +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    const std::string folder = AutostartFolder();
    if (!ForceFolders(folder, 0700)) return false;
    return platform::files::WriteFileAtomic(AutostartFile(name), contents);
}

bool RemoveAutostartEntry(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    std::string path = AutostartFile(name);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform::shell
