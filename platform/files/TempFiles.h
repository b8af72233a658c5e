// Private temporary files: a folder of this process's own below $TMPDIR (an
// absolute path) or /tmp, made on first use with mode 0700 and removed at
// exit when it is empty, and files in it that are always new (never a file or
// link someone else put there). TTempFile is the one guard that removes such
// a file when the work with it is over, whatever happened.
//
// The folder holds a fetched message in the clear while it is scored, and a
// run that is killed cannot remove it: each run keeps an flock on its folder
// for as long as it runs, so that a later start can tell the folders of runs
// that are over (no lock) from those in use and remove the former.
//
// Threads: any thread. A TTempFile belongs to the thread that uses it.
#pragma once

#include <string>
#include <string_view>

namespace platform::files {

// The private temporary folder, ending in '/'; empty when it cannot be made.
std::string TempFolder();
// Removes the private temporary folders below $TMPDIR (or /tmp) that this
// user's earlier runs left: those that no running process holds locked.
// Those of running processes stay. Returns how many went.
int RemoveStaleTempFolders();
// Creates a new empty file (mode 0600) in the temporary folder, named by the
// first three characters of prefix, a hexadecimal number and ".tmp". Empty
// when no file could be made, and for a prefix that holds "/" or "..".
std::string MakeTempFile(std::string_view prefix);

// A temporary file removed when the guard goes, unless it was released.
class TTempFile {
  public:
    // No file.
    TTempFile() = default;
    // A new file (MakeTempFile); Path() is empty when none could be made.
    explicit TTempFile(std::string_view prefix) : path_(MakeTempFile(prefix)) {}
    // Takes over a file made elsewhere (an empty path: nothing to remove).
    static TTempFile Adopt(std::string path);
    ~TTempFile() { Remove(); }
    TTempFile(TTempFile&& other) noexcept;
    TTempFile& operator=(TTempFile&& other) noexcept;
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    const std::string& Path() const { return path_; }
    bool Made() const { return !path_.empty(); }
    // Hands the file to the caller, who removes it (or whoever it gives it to).
    std::string Release();
    // Removes the file now.
    void Remove();

  private:
    std::string path_;
};

}  // namespace platform::files
