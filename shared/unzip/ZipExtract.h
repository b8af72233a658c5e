// Listing a ZIP archive and unpacking all of it below a folder.
//
// Extract-all never writes outside its target folder: names that are absolute,
// hold a ".." part, a drive letter or a NUL, were cut to 259 characters, or
// lead through a symbolic link in the target are refused and reported, and so
// are entries stored as symbolic links (which would otherwise land as plain
// files holding the link's target).
//
// Threads: any thread; calls share no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace unzip {

// One item of a listing: the entry's name as the directory gives it ("\"
// separators) and its local-header offset.
struct TZipListItem {
    std::string Name;
    uint32_t Offset = 0;
};

// An entry that extract-all did not unpack, with the reason: one of
// ExtractZipEntry's codes or one of the two below.
struct TZipFailure {
    std::string Name;  // the entry's name; empty for the archive as a whole
    int Code = 0;
    std::string StoredName;  // the name as the archive stores it, whole
};

enum : int {
    kZipUnsafeName = 8,  // refused: absolute, "..", drive letter, NUL, cut, or through a link
    kZipBadArchive = 9,  // not a ZIP file, or its directory ends before the end record
    kZipTooLarge = 10,   // the entries would unpack to more than the size limit
    kZipLinkEntry = 11,  // refused: the entry is a symbolic link
};

// No limit on what extract-all unpacks.
inline constexpr uint64_t kNoSizeLimit = UINT64_MAX;

// Creates the folder (a trailing "/" is optional) and every missing parent;
// failures are ignored.
void ForceFolders(std::string_view folder);

// Appends one item per entry in archive order; nothing for a file IsZipFile
// refuses. The list is not cleared first. False when the archive is not a ZIP
// file or its directory ended before the end record (the items read until
// then are appended all the same).
bool ListZipEntries(std::string_view archive, std::vector<TZipListItem>& list);

// Unpacks every entry below the target folder, which is created first. True
// when every entry was unpacked; otherwise failures (when given) receives each
// entry that was not, and what was unpacked stays.
//
// sizeLimit bounds the bytes all entries unpack to together: when the sizes
// the directory announces add up to more, nothing is unpacked and the failure
// is kZipTooLarge for the archive; an entry whose own header announces more
// than what is left is refused (kZipTooLarge) and extraction stops there. No
// entry writes past the size it announces, so the limit holds for the output.
bool ExtractAllFromZip(std::string_view archive, std::string_view targetFolder,
                       std::vector<TZipFailure>* failures = nullptr,
                       uint64_t sizeLimit = kNoSizeLimit);

}  // namespace unzip
