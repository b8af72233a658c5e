#include "platform/files/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/text/SystemError.h"

namespace platform::files {

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Reason(const char* what) {
    return std::string(what) + ": " + text::SystemErrorText(errno);
}

}  // namespace

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

TAtomicFile::TAtomicFile(std::string path) : path_(std::move(path)) {}

TAtomicFile::~TAtomicFile() { Abort(); }

void TAtomicFile::Abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool TAtomicFile::Open(unsigned mode) {
    Abort();
    error_.clear();
    std::vector<char> name(path_.begin(), path_.end());
    const std::string_view suffix = "XXXXXX";
    name.insert(name.end(), kTempInfix.begin(), kTempInfix.end());
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = Reason("cannot create a temporary file");
        return false;
    }
    temp_ = name.data();
    if (mode != 0600 && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        error_ = Reason("cannot set the mode of a temporary file");
        Abort();
        return false;
    }
    return true;
}

bool TAtomicFile::Write(const void* data, size_t size) {
    if (fd_ < 0) {
        if (error_.empty()) error_ = "not open";
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = Reason("write failed");
            Abort();
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TAtomicFile::Commit() {
    if (fd_ < 0) {
        if (error_.empty()) error_ = "not open";
        return false;
    }
    if (::fsync(fd_) != 0) {
        error_ = Reason("flush failed");
        Abort();
        return false;
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        error_ = Reason("close failed");
        Abort();
        return false;
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = Reason("rename failed");
        Abort();
        return false;
    }
    temp_.clear();
    SyncFolder(FolderOf(path_));
    return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error) {
    TAtomicFile file(path);
    const bool ok = file.Open() && file.Write(data.data(), data.size()) && file.Commit();
    if (!ok && error != nullptr) *error = file.Error();
    return ok;
}

bool ReplaceFileAtomic(const std::string& path, std::string_view data, std::string* error) {
    std::string target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    unsigned mode = 0600;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
    TAtomicFile file(target);
    const bool ok = file.Open(mode) && file.Write(data.data(), data.size()) && file.Commit();
    if (!ok && error != nullptr) *error = file.Error();
    return ok;
}

bool MayReplace(const std::string& path, std::string* error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        if (error) *error = path + ": " + platform::text::SystemErrorText(errno);
        return false;
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        if (error) *error = path + ": " + platform::text::SystemErrorText(errno);
        return false;
    }
    if ((st.st_mode & 0222) == 0) {
        if (error) *error = path + ": the file is read-only";
        return false;
    }
    return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    // A hard link fails when the target exists; the old name goes afterwards.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        SyncFolder(FolderOf(to));
        return true;
    }
    // File systems without hard links: fall back to a checked rename.
    if (errno == EEXIST) return false;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    SyncFolder(FolderOf(to));
    return true;
}

namespace {

// Removes the folder's regular files "<base>.tmp-XXXXXX"; any base when base is empty.
void RemoveTemps(const std::string& folder, const std::string& base) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const size_t tail = kTempInfix.size() + 6;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= tail || name.substr(name.size() - tail, kTempInfix.size()) != kTempInfix)
            continue;
        if (!base.empty() && name.substr(0, name.size() - tail) != base) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

void RemoveStaleTemps(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!base.empty()) RemoveTemps(FolderOf(path), base);
}

void RemoveStaleTempsIn(const std::string& folder) { RemoveTemps(folder, ""); }

}  // namespace platform::files
