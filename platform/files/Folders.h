// Folders reached and changed without following a symbolic link where the
// caller says so: an open folder that names its entries relative to itself
// (so a link swapped in along the way cannot redirect a write), a new file
// in such a folder that appears whole or not at all, and the removal of a
// whole tree; and making a folder with its missing parents.
//
// Threads: any thread; the functions share no state. A TFolder or TNewFile
// belongs to the thread that uses it.
#pragma once

#include <ctime>
#include <string>

namespace platform::files {

// Why ForceFolders failed: the folder that could not be made (or that is
// not a folder) and the errno value.
struct TFolderFailure {
    std::string Path;
    int Error = 0;
};
// Creates the folder and its missing parents; the folders made get mode.
bool ForceFolders(const std::string& path, unsigned mode = 0700, TFolderFailure* failure = nullptr);

// One open folder; closed when it goes.
class TFolder {
  public:
    TFolder() = default;
    ~TFolder() { Close(); }
    TFolder(TFolder&& other) noexcept;
    TFolder& operator=(TFolder&& other) noexcept;
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    enum class TEntered {
        Done,
        Failed,       // missing and not made, or no access
        NotAFolder,   // a file stands in the way
        ThroughLink,  // the name is a symbolic link: refused
    };
    // Opens the folder at path, following links as any path the user gives
    // does; when it is missing and mode is given, makes it (and its parents)
    // with that mode first. False on failure.
    bool Open(const std::string& path, unsigned makeMode = 0);
    // Enters the folder name inside this one, making it with mode when it is
    // missing, without following a symbolic link. This folder is replaced by
    // it on Done and left as it was otherwise.
    TEntered Enter(const std::string& name, unsigned makeMode);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// A file written under a hidden temporary name in an open folder and renamed
// to its name by Commit; until then nothing of that name is touched, and a
// TNewFile destroyed without Commit removes its temporary file. The folder
// must stay open until then.
class TNewFile {
  public:
    TNewFile() = default;
    ~TNewFile() { Discard(); }
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    // Creates the temporary file (mode 0666 less the umask).
    bool Create(const TFolder& folder, std::string name);
    // Appends all of size bytes; false on a write error.
    bool Write(const void* data, size_t size);
    // Sets the modification time and, for readOnly, drops the write bits; then
    // replaces whatever stood at the name (a symbolic link itself, not its
    // target). False when the file could not be finished or renamed.
    bool Commit(std::time_t modified, bool readOnly);

  private:
    void Discard();

    int folder_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string temp_;
};

// Removes the folder at path with everything in it, never following a
// symbolic link (a link at path itself is left alone). What cannot be
// removed stays. The caller decides which folders may go.
void RemoveTree(const std::string& path);
// Makes the file or folder writable (folders: also searchable) by its owner
// again; errors are ignored and symbolic links are left alone.
void MakeOwnerWritable(const std::string& path);

}  // namespace platform::files
