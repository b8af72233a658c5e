#include "platform/files/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace platform::files {

namespace {

std::mutex gTempMutex;
std::string gTempBase;    // guarded by gTempMutex
std::string gTempFolder;  // guarded by gTempMutex
// Locked descriptors of the folders this run made; open until it ends.
std::vector<int> gTempLocks;  // guarded by gTempMutex

constexpr std::string_view kFolderPrefix = "quillon-";

std::string TempBase() {
    const char* env = std::getenv("TMPDIR");
    return (env && env[0] == '/') ? env : "/tmp";
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes a new folder and locks it; its path, or empty. A start removing
// unlocked folders may take one between its making and its locking: such a
// folder is left to it and another is made.
std::string MakeLockedFolder(const std::string& base, int& lockFd) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string tmpl = base + "/" + std::string(kFolderPrefix) + "XXXXXX";
        if (!::mkdtemp(tmpl.data())) return {};
        const int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat byFd, byPath;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &byFd) == 0 &&
            ::lstat(tmpl.c_str(), &byPath) == 0 && SameFile(byFd, byPath)) {
            lockFd = fd;
            return tmpl;
        }
        ::close(fd);
    }
    return {};
}

void RemoveTempFolderAtExit() {
    std::lock_guard<std::mutex> lock(gTempMutex);
    if (!gTempFolder.empty()) ::rmdir(gTempFolder.c_str());  // only when empty
}

uint32_t RandomNumber() {
    static thread_local std::mt19937 random{std::random_device{}()};
    return static_cast<uint32_t>(random());
}

}  // namespace

std::string TempFolder() {
    const std::string base = TempBase();
    std::lock_guard<std::mutex> lock(gTempMutex);
    struct stat st;
    if (base == gTempBase && !gTempFolder.empty() && ::lstat(gTempFolder.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        return gTempFolder + "/";
    }
    int lockFd = -1;
    std::string tmpl = MakeLockedFolder(base, lockFd);
    if (tmpl.empty()) return {};
    gTempLocks.push_back(lockFd);
    static bool registered = (std::atexit(RemoveTempFolderAtExit), true);
    (void)registered;
    gTempBase = base;
    gTempFolder = tmpl;
    return gTempFolder + "/";
}

int RemoveStaleTempFolders() {
    const std::string base = TempBase();
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kFolderPrefix) || name.size() != kFolderPrefix.size() + 6) continue;
        const std::string path = base + "/" + std::string(name);
        struct stat byPath, byFd;
        if (::lstat(path.c_str(), &byPath) != 0 || !S_ISDIR(byPath.st_mode) ||
            byPath.st_uid != ::geteuid())
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A folder still locked is a running process's, this one's included
        // (a second lock through another descriptor is refused as well).
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &byFd) == 0 &&
            SameFile(byFd, byPath)) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            if (!ec) ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

std::string MakeTempFile(std::string_view prefix) {
    // A prefix that names a folder would put the file outside the private one.
    if (prefix.find('/') != std::string_view::npos || prefix.find("..") != std::string_view::npos ||
        prefix.find('\0') != std::string_view::npos)
        return {};
    std::string folder = TempFolder();
    if (folder.empty()) return {};
    std::string head(prefix.substr(0, 3));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char number[16];
        std::snprintf(number, sizeof number, "%X", RandomNumber() & 0xFFFFFu);
        std::string path = folder + head + number + ".tmp";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

TTempFile TTempFile::Adopt(std::string path) {
    TTempFile file;
    file.path_ = std::move(path);
    return file;
}

TTempFile::TTempFile(TTempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TTempFile& TTempFile::operator=(TTempFile&& other) noexcept {
    if (this != &other) {
        Remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

std::string TTempFile::Release() { return std::exchange(path_, std::string()); }

void TTempFile::Remove() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace platform::files
