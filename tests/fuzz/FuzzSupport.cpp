/*
 * Creates one private scratch folder per process, points HOME, the XDG folders, the registry
 * folder and TMPDIR into it, and removes it when the process exits. Per-input folders, whole-file
 * reads and writes, and the report-and-abort check all build on it. RunFolder keeps the folder in
 * a function-local static, so the folder and the environment are set up on its first call. A
 * target must therefore call RunFolder or FreshFolder before any code that reads those variables.
 */
#include "FuzzSupport.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fuzzsupport {

namespace {

std::string MakeRunFolder() {
    // Memory-backed when there is one: the registry and the stores sync their files.
    const char* base = std::getenv("TMPDIR");
    // TMPDIR counts only when it is absolute, and /dev/shm is tried only when TMPDIR is unset:
    // TMPDIR="rel" gives "/tmp", not /dev/shm.
    std::string parent = base && base[0] == '/' ? base : "/tmp";
    if (!base && ::access("/dev/shm", W_OK) == 0) parent = "/dev/shm";
    std::string tmpl = parent + "/quillon-fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, so the returned path is tmpl itself; without it no target
    // can run, hence the abort.
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    for (const char* sub : {"/home", "/tmp", "/run", "/registry"})
        std::filesystem::create_directories(tmpl + sub);
    // XDG_RUNTIME_DIR must be private to its owner, i.e. mode 0700.
    std::filesystem::permissions(tmpl + "/run", std::filesystem::perms::owner_all);
    ::setenv("HOME", (tmpl + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmpl + "/home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmpl + "/home/.local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (tmpl + "/run").c_str(), 1);
    ::setenv("QUILLON_REGISTRY_DIR", (tmpl + "/registry").c_str(), 1);
    ::setenv("TMPDIR", (tmpl + "/tmp").c_str(), 1);
    // A peer that has gone must be a failed write, not the end of the run.
    ::signal(SIGPIPE, SIG_IGN);
    return tmpl;
}

struct TRunFolder {
    std::string path = MakeRunFolder();
    ~TRunFolder() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing during static destruction at
        // exit.
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& RunFolder() {
    static TRunFolder folder;
    return folder.path;
}

std::string FreshFolder(const std::string& name) {
    std::string path = RunFolder() + "/" + name;
    std::error_code ec;
    // A missing folder is not an error here; create_directories then throws if it fails.
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path);
    return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so it covers both a failed open and a short
    // write.
    if (!out) Fail(__FILE__, __LINE__, "cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string rather than an error.
    s << in.rdbuf();
    return s.str();
}

void Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
    // abort does not flush stdio, so the message is flushed first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzsupport
