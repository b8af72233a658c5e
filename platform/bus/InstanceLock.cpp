#include "platform/bus/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/shell/Xdg.h"
#include "platform/text/SystemError.h"

namespace platform::bus {

namespace {

std::string SafeFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        out += plain ? c : '_';
    }
    if (out.empty() || out[0] == '.') out.insert(0, "_");
    return out + ".lock";
}

}  // namespace

std::string LockFolder(std::string* reason) {
    std::string runtime = shell::RuntimeFolder(reason);
    if (runtime.empty()) return {};
    return runtime + "/Farlake";
}

TInstanceLock::TInstanceLock(std::string name) : name_(std::move(name)) {}

TInstanceLock::~TInstanceLock() { Release(); }

std::string TInstanceLock::Path() const {
    std::string folder = LockFolder();
    return folder.empty() ? std::string() : folder + "/" + SafeFileName(name_);
}

TLockResult TInstanceLock::Acquire(std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return TLockResult::Failed;
    };
    if (fd_ >= 0) return TLockResult::Acquired;
    std::string why;
    std::string folder = LockFolder(&why);
    if (folder.empty()) return fail("no runtime folder: " + why);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + folder + ": " + text::SystemErrorText(errno));
    // The folder must be ours and private, or another user could hold our lock.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return fail(folder + ": " + text::SystemErrorText(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return fail(folder + " is not a private folder of this user");
    std::string path = Path();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("cannot open " + path + ": " + text::SystemErrorText(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return TLockResult::AlreadyRunning;
        return fail("cannot lock " + path + ": " + text::SystemErrorText(err));
    }
    fd_ = fd;
    return TLockResult::Acquired;
}

void TInstanceLock::Release() {
    if (fd_ < 0) return;
    close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
}

}  // namespace platform::bus
