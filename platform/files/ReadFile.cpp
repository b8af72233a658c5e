#include "platform/files/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/text/SystemError.h"

namespace platform::files {

TReadOnlyFile::TReadOnlyFile(TReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), mode_(other.mode_) {}

TReadOnlyFile& TReadOnlyFile::operator=(TReadOnlyFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        mode_ = other.mode_;
    }
    return *this;
}

void TReadOnlyFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TReadResult TReadOnlyFile::Open(const std::string& path, TLinks links, std::string* error) {
    Close();
    auto fail = [&](int err) {
        if (error) *error = text::SystemErrorText(err);
        return TReadResult::Failed;
    };
    // Without O_NONBLOCK opening a FIFO waits for a writer that never comes.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == TLinks::Refuse) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        if (errno == ENOENT) return TReadResult::Missing;
        if (errno == ENXIO || errno == ENODEV || (errno == ELOOP && links == TLinks::Refuse)) {
            if (error) *error = "not a regular file";
            return TReadResult::NotRegular;
        }
        return fail(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = "not a regular file";
        return TReadResult::NotRegular;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    mode_ = st.st_mode & 07777;
    return TReadResult::Read;
}

ssize_t TReadOnlyFile::Read(void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t TReadOnlyFile::ReadAt(uint64_t offset, void* buffer, size_t size) const {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

TReadResult ReadRegularFile(const std::string& path, std::string& out, size_t maxBytes,
                            std::string* error) {
    out.clear();
    TReadOnlyFile file;
    const TReadResult opened = file.Open(path, TLinks::Follow, error);
    if (opened != TReadResult::Read) return opened;
    size_t want = static_cast<size_t>(file.Size());
    if (maxBytes != 0 && want > maxBytes) want = maxBytes;
    out.resize(want);
    size_t got = 0;
    while (maxBytes == 0 || got < maxBytes) {
        if (got == out.size()) {  // the file grew
            size_t more = out.size() + 65536;
            if (maxBytes != 0 && more > maxBytes) more = maxBytes;
            out.resize(more);
        }
        const ssize_t n = file.Read(out.data() + got, out.size() - got);
        if (n < 0) {
            const int err = errno;
            out.clear();
            if (error) *error = platform::text::SystemErrorText(err);
            return TReadResult::Failed;
        }
        got += static_cast<size_t>(n);
        if (got < out.size()) break;  // the end of the file
    }
    out.resize(got);
    return TReadResult::Read;
}

bool IsRegularFile(const std::string& path, TLinks links) {
    struct stat st {};
    const int r = links == TLinks::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return r == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform::files
