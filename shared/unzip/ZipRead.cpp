#include "shared/unzip/ZipRead.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "shared/unzip/ZipBytes.h"

namespace unzip {

using platform::files::TReadOnlyFile;
using platform::files::TReadResult;

namespace {

constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kSearchWindow = 4096;
constexpr uint32_t kDirectoryWindow = 64000;

// An end record is plausible when its comment ends inside the file and the
// directory it points to starts before it, and exact when its comment ends
// where the file does. The last exact one is taken; the last plausible one
// only when no exact one can exist (a comment is at most 65,535 bytes), which
// keeps an archive with bytes appended readable. A signature that merely
// occurs inside an archive comment is thus passed over.
bool Plausible(const uint8_t* record, uint64_t pos, uint64_t fileSize) {
    const uint64_t comment = Le16(record + 20);
    const uint64_t directory = Le32(record + 16);
    return pos + kEndRecordSize + comment <= fileSize && directory <= pos;
}
bool Exact(const uint8_t* record, uint64_t pos, uint64_t fileSize) {
    return pos + kEndRecordSize + Le16(record + 20) == fileSize;
}

// Searches backwards for the end record; its offset in the file, or -1.
int64_t FindEndRecord(const TReadOnlyFile& file, uint64_t fileSize, uint8_t* record) {
    if (fileSize < kEndRecordSize) return -1;
    const uint64_t exactReach = kEndRecordSize + 65535;
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(kSearchWindow, fileSize));
    std::vector<uint8_t> window(size);
    int64_t plausible = -1;
    uint64_t start = fileSize - size;
    while (true) {
        if (!file.ReadExactlyAt(start, window.data(), size)) return -1;
        for (int64_t i = size - kEndRecordSize; i >= 0; --i) {
            const uint8_t* p = window.data() + i;
            const uint64_t pos = start + static_cast<uint64_t>(i);
            if (Le32(p) != kEndSignature || !Plausible(p, pos, fileSize)) continue;
            if (Exact(p, pos, fileSize)) {
                std::memcpy(record, p, kEndRecordSize);
                return static_cast<int64_t>(pos);
            }
            if (plausible < 0) {
                std::memcpy(record, p, kEndRecordSize);
                plausible = static_cast<int64_t>(pos);
            }
        }
        if (plausible >= 0 && fileSize - start > exactReach) return plausible;
        if (start == 0) return plausible;
        const uint64_t step = size - kEndRecordSize;
        start = start > step ? start - step : 0;
    }
}

int Fail(TZipDirEntry& record, int code) {
    CloseZipDirectory(record);
    return code;
}

// Moves the unread rest of the window to its start and fills the freed tail.
bool RefillWindow(TZipDirEntry& r) {
    const uint32_t rest = r.BufferSize - r.Position;
    std::memmove(r.Buffer.data(), r.Buffer.data() + r.Position, rest);
    r.BufferSize = rest;
    r.Position = 0;
    const uint32_t want =
        std::min<uint32_t>(kDirectoryWindow - rest, r.DirectoryEnd - r.FilePosition);
    if (want == 0) return true;
    if (!r.File.ReadExactlyAt(r.FilePosition, r.Buffer.data() + rest, want)) return false;
    r.BufferSize += want;
    r.FilePosition += want;
    return true;
}

uint32_t RecordLength(const uint8_t* p) {
    return kCentralHeaderSize + Le16(p + 28) + Le16(p + 30) + Le16(p + 32);
}

int ReadEntry(TZipDirEntry& r) {
    if (r.Buffer.empty()) return kZipNotOpen;
    if (r.File.IsOpen()) {
        const uint32_t left = r.BufferSize - r.Position;
        const bool whole =
            left >= kCentralHeaderSize && RecordLength(r.Buffer.data() + r.Position) <= left;
        if (!whole && !RefillWindow(r)) return Fail(r, kZipNoMoreEntries);
    }
    const uint32_t left = r.BufferSize - r.Position;
    const uint8_t* p = r.Buffer.data() + r.Position;
    if (left >= 4 && Le32(p) == kEndSignature) {
        r.ReachedEnd = true;
        return Fail(r, kZipNoMoreEntries);
    }
    if (left < kCentralHeaderSize || Le32(p) != kCentralSignature || RecordLength(p) > left)
        return Fail(r, kZipNoMoreEntries);

    r.Flags = Le16(p + 8);
    r.Method = Le16(p + 10);
    r.DateTime = Le32(p + 12);
    r.CRC = Le32(p + 16);
    r.CompressedSize = Le32(p + 20);
    r.Size = Le32(p + 24);
    r.Attributes = p[5] == 0 ? p[38] : 0;
    r.MadeBy = p[5];
    r.ExternalAttributes = Le32(p + 38);
    r.HeaderOffset = Le32(p + 42);
    const uint16_t nameLength = Le16(p + 28);
    r.NameCut = nameLength > kMaxZipName;
    r.Name.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize),
                  std::min<size_t>(nameLength, kMaxZipName));
    r.StoredName.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize), nameLength);
    std::replace(r.Name.begin(), r.Name.end(), '/', '\\');
    r.Position += RecordLength(p);
    return kZipEntryRead;
}

}  // namespace

bool IsSymbolicLinkEntry(const TZipEntry& entry) {
    constexpr uint8_t kUnix = 3, kMacOs = 19;
    constexpr uint32_t kTypeMask = 0170000, kLink = 0120000;
    return (entry.MadeBy == kUnix || entry.MadeBy == kMacOs) &&
           ((entry.ExternalAttributes >> 16) & kTypeMask) == kLink;
}

TZipDirEntry::~TZipDirEntry() { CloseZipDirectory(*this); }

void CloseZipDirectory(TZipDirEntry& record) {
    record.File.Close();
    record.Buffer.clear();
    record.Buffer.shrink_to_fit();
    record.BufferSize = 0;
    record.Position = 0;
}

bool IsZipFile(std::string_view path) {
    if (path.find('.') == std::string_view::npos) return false;
    // A folder (a trailing "/" or not), FIFO or device is refused unread.
    TReadOnlyFile file;
    if (file.Open(std::string(path)) != TReadResult::Read) return false;
    uint8_t head[10];
    const ssize_t n = file.ReadAt(0, head, sizeof head);
    if (n == 10 && Le32(head) == kLocalSignature) return true;
    if (n < 6 || head[0] != 'M' || head[1] != 'Z') return false;

    // The archive of a DOS self-extracting program starts where the MZ header
    // says the program's image ends (some writers leave one byte between).
    const int64_t lastPage = Le16(head + 2);
    const int64_t pages = Le16(head + 4);
    const int64_t image = lastPage == 0 ? pages * 512 : (pages - 1) * 512 + lastPage;
    if (image <= 0) return false;
    uint8_t tail[10];
    const ssize_t got = file.ReadAt(static_cast<uint64_t>(image), tail, sizeof tail);
    if (got < 4) return false;
    return Le32(tail) == kLocalSignature || (got >= 5 && Le32(tail + 1) == kLocalSignature);
}

int FirstZipEntry(std::string_view path, TZipDirEntry& record) {
    CloseZipDirectory(record);
    record.ReachedEnd = false;
    TReadOnlyFile file;
    if (file.Open(std::string(path)) != TReadResult::Read || file.Size() == 0)
        return kZipUnreadable;

    uint8_t end[kEndRecordSize] = {};
    const int64_t endPos = FindEndRecord(file, file.Size(), end);
    if (endPos < 0) return kZipUnreadable;
    if (endPos < static_cast<int64_t>(kCentralHeaderSize)) return kZipNotOpen;
    // Offsets in the directory are 32 bits wide; a larger file is not ours to read.
    if (endPos + 4 > UINT32_MAX) return kZipUnreadable;

    const uint32_t directory = Le32(end + 16);
    record.DirectoryEnd = static_cast<uint32_t>(endPos) + 4;
    record.EntryCount = Le16(end + 10);
    const uint32_t span = record.DirectoryEnd - directory;
    const uint32_t first = std::min(span, kDirectoryWindow);
    record.Buffer.assign(first, 0);
    if (!file.ReadExactlyAt(directory, record.Buffer.data(), first))
        return Fail(record, kZipUnreadable);
    record.BufferSize = first;
    record.Position = 0;
    if (span >= kDirectoryWindow) {
        record.File = std::move(file);
        record.FilePosition = directory + first;
    }
    return ReadEntry(record);
}

int NextZipEntry(TZipDirEntry& record) { return ReadEntry(record); }

}  // namespace unzip
