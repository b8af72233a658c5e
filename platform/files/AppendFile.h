// A file that only grows: every write goes to its end (O_APPEND), so lines of
// one writer are never interleaved mid-line with an earlier file content, and
// an existing file is continued rather than replaced. A new file gets mode
// 0600; a symbolic link in the last path component is refused.
//
// Threads: one TAppendFile may be written from several threads when the
// caller serialises the writes (each Write() is one system call per chunk).
#pragma once

#include <string>
#include <string_view>

namespace platform::files {

class TAppendFile {
  public:
    TAppendFile() = default;
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    // Opens or creates path for appending; false on failure (Error() says why).
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Appends all of data; false when it could not be written whole.
    bool Write(std::string_view data);
    void Close();
    const std::string& Error() const { return error_; }

  private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace platform::files
