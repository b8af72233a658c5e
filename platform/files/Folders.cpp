#include "platform/files/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace platform::files {

bool ForceFolders(const std::string& path, unsigned mode, TFolderFailure* failure) {
    auto fail = [&](const std::string& where, int error) {
        if (failure) *failure = {where, error};
        return false;
    };
    if (path.empty()) return fail(path, ENOENT);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || fail(path, ENOTDIR);
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (!ForceFolders(path.substr(0, slash), mode, failure)) return false;
    }
    if (::mkdir(path.c_str(), mode) == 0) {
        ::chmod(path.c_str(), mode);  // the umask may have taken bits away
    } else if (errno != EEXIST) {
        return fail(path, errno);
    }
    if (::stat(path.c_str(), &st) != 0) return fail(path, errno);
    return S_ISDIR(st.st_mode) || fail(path, ENOTDIR);
}

namespace {

// Removes the entries of an open folder and closes it; the folder itself is
// left to the caller.
void EmptyFolderAt(int dirFd) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    int fd = ::dirfd(dir);
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            ::fchmodat(fd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
            int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) EmptyFolderAt(sub);
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, name.c_str(), 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

TFolder::TFolder(TFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TFolder& TFolder::operator=(TFolder&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TFolder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TFolder::Open(const std::string& path, unsigned makeMode) {
    Close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT && makeMode != 0) {
        ForceFolders(path, makeMode);
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return fd_ >= 0;
}

TFolder::TEntered TFolder::Enter(const std::string& name, unsigned makeMode) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd_);
            fd_ = fd;
            return TEntered::Done;
        }
        if (errno == ELOOP || errno == ENOTDIR) {
            struct stat st;
            const bool link =
                ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            return link ? TEntered::ThroughLink : TEntered::NotAFolder;
        }
        if (errno != ENOENT || attempt > 0) return TEntered::Failed;
        if (::mkdirat(fd_, name.c_str(), static_cast<mode_t>(makeMode)) != 0 && errno != EEXIST)
            return TEntered::Failed;
    }
    return TEntered::Failed;
}

void TNewFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
}

bool TNewFile::Create(const TFolder& folder, std::string name) {
    Discard();
    folder_ = folder.Fd();
    name_ = std::move(name);
    // A short hidden name, so that a name near the length limit still fits.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char temp[32];
        std::snprintf(temp, sizeof temp, ".new-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        fd_ = ::openat(folder_, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temp_ = temp;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool TNewFile::Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TNewFile::Commit(std::time_t modified, bool readOnly) {
    if (fd_ < 0) return false;
    const timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
    ::futimens(fd_, times);
    struct stat st;
    if (readOnly && ::fstat(fd_, &st) == 0) ::fchmod(fd_, st.st_mode & ~0222 & 07777);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || ::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
        Discard();
        return false;
    }
    temp_.clear();
    return true;
}

void RemoveTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;  // links are not followed
    MakeOwnerWritable(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    EmptyFolderAt(fd);
    ::rmdir(path.c_str());
}

void MakeOwnerWritable(const std::string& path) {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    mode_t want = S_ISDIR(st.st_mode) ? S_IRWXU : (S_IRUSR | S_IWUSR);
    ::chmod(path.c_str(), (st.st_mode & 07777) | want);
}

}  // namespace platform::files
