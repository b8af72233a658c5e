#include "platform/shell/Xdg.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/text/SystemError.h"

namespace platform::shell {

namespace {

std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v && v[0] == '/') return v;
    return {};
}

std::string TrimSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) {
        // getpwuid_r: any thread may ask, and getpwuid's record is shared.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd record{};
        passwd* pw = nullptr;
        while (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &pw) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (home.empty()) home = "/";
    return TrimSlashes(home);
}

std::string XdgDataHome() {
    std::string v = AbsoluteEnv("XDG_DATA_HOME");
    return v.empty() ? HomeFolder() + "/.local/share" : TrimSlashes(v);
}

std::string XdgConfigHome() {
    std::string v = AbsoluteEnv("XDG_CONFIG_HOME");
    return v.empty() ? HomeFolder() + "/.config" : TrimSlashes(v);
}

std::string XdgRuntimeDir() { return TrimSlashes(AbsoluteEnv("XDG_RUNTIME_DIR")); }

std::string XdgUserDir(std::string_view name, std::string_view fallback) {
    const std::string home = HomeFolder();
    const std::string key = "XDG_" + std::string(name) + "_DIR=";
    std::ifstream in(XdgConfigHome() + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // The file allows only "$HOME/..." or an absolute path.
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
            continue;
        }
        found = TrimSlashes(value);
    }
    if (!found.empty()) return found;
    return home + "/" + std::string(fallback);
}

std::string PrivateFolderProblem(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return text::SystemErrorText(errno);
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    if (st.st_uid != ::geteuid()) return "not owned by this user";
    if ((st.st_mode & 077) != 0) return "open to other users";
    return {};
}

std::string RuntimeFolder(std::string* reason, const std::string& loginRoot) {
    if (std::string runtime = XdgRuntimeDir(); !runtime.empty()) return runtime;
    // What the login manager gives every session of the user, when it is there.
    std::string login = loginRoot + "/" + std::to_string(::geteuid());
    if (PrivateFolderProblem(login).empty()) return login;
    std::string own = HomeFolder() + "/.local/state/Farlake/runtime";
    TFolderFailure failure;
    if (!ForceFolders(own, 0700, &failure)) {
        if (reason)
            *reason = "cannot create " + failure.Path + ": " + text::SystemErrorText(failure.Error);
        return {};
    }
    // Made by us or found: either way it must be ours and private, or another
    // user could hold our lock or answer on our bus.
    if (std::string problem = PrivateFolderProblem(own); !problem.empty()) {
        if (reason) *reason = own + ": " + problem;
        return {};
    }
    return own;
}

std::string UseRuntimeFolder(std::string* reason) {
    if (std::string runtime = XdgRuntimeDir(); !runtime.empty()) return runtime;
    std::string runtime = RuntimeFolder(reason);
    // Called before other threads run, which is what setenv needs.
    if (!runtime.empty())
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    return runtime;
}

}  // namespace platform::shell
