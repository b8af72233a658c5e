// Files that hold user data are replaced whole or not at all: the new content
// goes to a temporary file in the same folder, is flushed to the disk and then
// renamed over the old file, and the folder itself is flushed so the rename
// survives a power cut. A reader therefore sees either the old file or the new
// one, never a mixture, even when the writing process is killed mid-save.
//
// Threads: any thread; the functions share no state. A TAtomicFile belongs to
// the thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::files {

// The infix of the temporary files: "<name>.tmp-XXXXXX" beside the target.
inline constexpr std::string_view kTempInfix = ".tmp-";

// One replacement in progress. Open() creates the temporary file (mode 0600
// unless another is given),
// Write() appends to it, Commit() flushes and renames it over the target. A
// TAtomicFile that is destroyed without a successful Commit() removes its
// temporary file and leaves the target as it was.
class TAtomicFile {
  public:
    explicit TAtomicFile(std::string path);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    bool Open(unsigned mode = 0600);
    bool Write(const void* data, size_t size);
    bool Commit();
    // The reason of the last failure, for messages; empty when none.
    const std::string& Error() const { return error_; }

  private:
    void Abort();

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    std::string error_;
};

// Replaces the file at path with data. False on any failure; the old file is
// then untouched and no temporary file is left behind. error may be null.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// Replaces a file that belongs to another program, such as a mail client's
// settings, in the same way: a symbolic link is followed to the file it names
// (the link stays), and the file keeps its permission bits (a new one gets 0600).
bool ReplaceFileAtomic(const std::string& path, std::string_view data,
                       std::string* error = nullptr);
// Whether such a file may be changed at all: it is missing, or the user may
// write it and its mode gives someone write access (root passes the access
// check, but a file without any write bit is read-only for it too). False
// with the reason ("<path>: ..."). The rename of a replacement would get past
// both, so every change of another program's file asks this first.
bool MayReplace(const std::string& path, std::string* error = nullptr);

// Flushes the folder's entries, so that renames inside it survive a power cut.
// Failures are ignored.
void SyncFolder(const std::string& folder);

// Renames from to to, refusing to replace a file that is already there.
bool RenameNoReplace(const std::string& from, const std::string& to);

// Removes temporary files that a killed writer of path left behind
// ("<path>.tmp-XXXXXX"). Only for a path no other process writes to.
void RemoveStaleTemps(const std::string& path);
// The same for every file of the folder (any "<name>.tmp-XXXXXX").
void RemoveStaleTempsIn(const std::string& folder);

}  // namespace platform::files
