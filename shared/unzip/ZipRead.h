// Recognising ZIP archives and walking their central directory.
//
// The end-of-directory record is searched backwards from the end of the file
// with reads of at most 4096 bytes; the directory is then held in memory whole
// when it is shorter than 64,000 bytes, and otherwise through a 64,000-byte
// window with the archive kept open. Nothing here trusts the archive: every
// record is checked to lie inside what was read before a field is taken.
//
// Threads: any thread; a TZipDirEntry belongs to the thread that walks it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/ReadFile.h"

namespace unzip {

// Longest entry name the directory keeps; longer names are cut (NameCut).
inline constexpr size_t kMaxZipName = 259;

// One entry as the central directory describes it.
struct TZipEntry {
    uint32_t DateTime = 0;        // DOS time in the low word, DOS date in the high word
    uint32_t Size = 0;            // uncompressed size
    uint32_t CompressedSize = 0;  //
    uint32_t HeaderOffset = 0;    // offset of the entry's local header in the archive
    uint32_t CRC = 0;             // CRC-32 of the uncompressed data
    // The entry's path with every "/" turned into "\", at most kMaxZipName bytes
    // as stored (a NUL inside the stored name is kept, so callers can refuse it).
    std::string Name;
    // The name exactly as the archive stores it, whole ("/" separators as
    // stored), for messages.
    std::string StoredName;
    bool NameCut = false;     // the stored name was longer than kMaxZipName
    uint16_t Method = 0;      // compression method
    uint16_t Attributes = 0;  // low byte of the external attributes of MS-DOS entries, else 0
    uint16_t Flags = 0;       // general-purpose bit flags
    // The system that made the entry (high byte of "version made by": 0
    // MS-DOS, 3 Unix, 19 macOS) and its external attributes whole; Unix
    // systems keep the file's mode in their high 16 bits.
    uint8_t MadeBy = 0;
    uint32_t ExternalAttributes = 0;
};

// True for an entry that a Unix-like system stored as a symbolic link (its
// data is the link's target).
bool IsSymbolicLinkEntry(const TZipEntry& entry);

// The directory cursor: the entry last read plus the directory being walked.
// A default-constructed record is closed; the reader closes it itself whenever
// it returns anything but 0, and the destructor closes it too.
struct TZipDirEntry : TZipEntry {
    TZipDirEntry() = default;
    ~TZipDirEntry();
    TZipDirEntry(const TZipDirEntry&) = delete;
    TZipDirEntry& operator=(const TZipDirEntry&) = delete;

    std::vector<uint8_t> Buffer;          // directory bytes (empty while closed)
    uint32_t BufferSize = 0;              // valid bytes in Buffer
    uint32_t Position = 0;                // offset of the next directory record in Buffer
    platform::files::TReadOnlyFile File;  // the archive while Buffer is a window, else closed
    uint32_t FilePosition = 0;            // where the window's next refill is read from
    uint32_t DirectoryEnd = 0;            // end of the directory span (just past the end signature)
    uint16_t EntryCount = 0;              // entries the end record announces
    // True once the walk reached the end-of-directory signature; false when it
    // stopped at a record that is missing, damaged or not wholly readable.
    bool ReachedEnd = false;
};

// Return codes of FirstZipEntry and NextZipEntry.
enum : int {
    kZipEntryRead = 0,      // an entry was read into the record
    kZipNoMoreEntries = 1,  // end signature reached, or the next record is not a complete header
    kZipUnreadable = -1,    // cannot be opened, sought or read, or holds no valid end record
    kZipNotOpen = -2,  // no directory open (next), or the end record is within the first 46 bytes
};

// True for a ZIP archive or a DOS self-extracting program carrying one. False
// when the path holds no ".", names a folder (a trailing "/" is ignored),
// cannot be opened, or its first bytes fit neither form.
bool IsZipFile(std::string_view path);

// Opens the archive's directory and reads the first entry.
int FirstZipEntry(std::string_view path, TZipDirEntry& record);
// Reads the next entry.
int NextZipEntry(TZipDirEntry& record);
// Closes the archive (when kept open) and frees the buffer; harmless when closed.
void CloseZipDirectory(TZipDirEntry& record);

}  // namespace unzip
