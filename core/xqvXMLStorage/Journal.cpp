/*
 * Keeps a binary change record beside a data-packet table and replays it over the table. Each
 * batch of row puts and key removals is encoded as framed records, each with its length, a CRC-32
 * and a payload, and appended to a file that starts with a fixed header. ReadRecords stops at the
 * first short, oversized, CRC-mismatched or unparsable frame and reports where the whole records
 * end. Open must get that offset so it can cut a torn tail, or write a fresh header, before Append
 * adds more. Apply matches records to rows by one key field. A process-wide step hook, when set,
 * is called at named points and makes Append write in two halves.
 */
#include "core/xqvXMLStorage/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/text/SystemError.h"

namespace xqvXMLStorage {

namespace {

// ReadRecords rejects a file whose first bytes differ, except a file holding only a leading part
// of this header.
constexpr std::string_view kHeader = "QLNJRN1\n";
// A record longer than this is taken for a spoiled length.
constexpr uint32_t kMaxRecord = 16u << 20;

// The tag values are stored in the file, so reordering these names would change how existing
// records parse.
enum TTag : uint8_t { tNull, tInt, tString, tDate, tBool };

// Little-endian whatever the host, e.g. 0x01020304 is written as the bytes 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The caller must have checked that four bytes are left at p.
uint32_t GetU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Each value is a tag byte followed by its data: 4 bytes for an int, a length and the raw bytes
// for a string, 8 bytes (low half first) for a date's days bit pattern, 1 byte for a bool, and
// nothing for empty.
void PutValue(std::string& out, const TValue& value) {
    if (const auto* i = std::get_if<int32_t>(&value)) {
        out += static_cast<char>(tInt);
        PutU32(out, static_cast<uint32_t>(*i));
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        out += static_cast<char>(tString);
        PutU32(out, static_cast<uint32_t>(s->size()));
        out += *s;
    } else if (const auto* d = std::get_if<TDateTime>(&value)) {
        out += static_cast<char>(tDate);
        uint64_t bits = 0;
        std::memcpy(&bits, &d->days, sizeof bits);
        PutU32(out, static_cast<uint32_t>(bits));
        PutU32(out, static_cast<uint32_t>(bits >> 32));
    } else if (const auto* b = std::get_if<bool>(&value)) {
        out += static_cast<char>(tBool);
        out += static_cast<char>(*b ? 1 : 0);
    } else {
        out += static_cast<char>(tNull);
    }
}

// Reads the payload of one record; false when it does not parse.
bool ParsePayload(std::string_view p, TJournalRecord& record) {
    // The layout is an op byte ('P' or 'R'), a field count and then the values. The need check
    // subtracts from the size, so it cannot overflow because at never passes p.size().
    size_t at = 0;
    auto need = [&](size_t n) { return p.size() - at >= n; };
    auto u32 = [&] {
        const uint32_t v = GetU32(reinterpret_cast<const unsigned char*>(p.data() + at));
        at += 4;
        return v;
    };
    // Five bytes are needed here: the op byte plus the four-byte count.
    if (!need(5)) return false;
    const char op = p[at++];
    if (op != 'P' && op != 'R') return false;
    record.Remove = op == 'R';
    const uint32_t count = u32();
    // Caps the count, so a damaged count cannot make assign allocate a huge row.
    if (count > 4096) return false;
    record.Row.assign(count, TValue{});
    for (uint32_t f = 0; f < count; ++f) {
        if (!need(1)) return false;
        switch (static_cast<uint8_t>(p[at++])) {
            case tNull:
                break;
            case tInt:
                if (!need(4)) return false;
                record.Row[f] = static_cast<int32_t>(u32());
                break;
            case tString: {
                if (!need(4)) return false;
                const uint32_t len = u32();
                if (!need(len)) return false;
                record.Row[f] = std::string(p.substr(at, len));
                at += len;
                break;
            }
            case tDate: {
                if (!need(8)) return false;
                const uint64_t low = u32();
                const uint64_t bits = low | static_cast<uint64_t>(u32()) << 32;
                TDateTime d;
                std::memcpy(&d.days, &bits, sizeof bits);
                record.Row[f] = d;
                break;
            }
            case tBool:
                if (!need(1)) return false;
                record.Row[f] = p[at++] != 0;
                break;
            default:
                return false;
        }
    }
    // Bytes left over after the last value make the record invalid, just as missing bytes do.
    return at == p.size();
}

// A frame is an 8-byte header followed by the payload. The header holds the payload length and the
// zlib CRC-32 (seed 0) of the payload, in the order ReadRecords reads them back.
void AppendFrame(std::string& frames, const std::string& payload) {
    PutU32(frames, static_cast<uint32_t>(payload.size()));
    PutU32(frames, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(payload.data()),
                                                 static_cast<uInt>(payload.size()))));
    frames += payload;
}

// Retries on EINTR and continues after partial writes. A write that returns 0 is reported as EIO,
// so the error text is never empty.
bool WriteAll(int fd, const char* data, size_t size, std::string* error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error != nullptr) *error = platform::text::SystemErrorText(n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Shared by every journal in the process. It is atomic, so it can be set from another thread.
std::atomic<detail::TStepHook> stepHook{nullptr};

}  // namespace

namespace detail {

void SetStepHook(TStepHook hook) { stepHook.store(hook); }

void Step(std::string_view step) {
    if (const TStepHook hook = stepHook.load()) hook(step);
}

}  // namespace detail

// A put carries the whole row. On replay it overwrites the row with the same key, or is appended
// when there is none.
void TJournalBatch::Put(const TRecord& row) {
    std::string payload = "P";
    PutU32(payload, static_cast<uint32_t>(row.size()));
    for (const TValue& value : row) PutValue(payload, value);
    AppendFrame(frames_, payload);
}

// A removal has the same shape as a row, with every value empty but the key. Apply therefore finds
// the key at the same index as in a put.
void TJournalBatch::Remove(int keyField, const TValue& key, size_t fieldCount) {
    std::string payload = "R";
    PutU32(payload, static_cast<uint32_t>(fieldCount));
    for (size_t f = 0; f < fieldCount; ++f)
        PutValue(payload, static_cast<int>(f) == keyField ? key : TValue{});
    AppendFrame(frames_, payload);
}

// validEnd ends as the offset just past the last whole record. It stays 0 when the file is
// missing, unreadable, or shorter than the header.
TJournal::TReadResult TJournal::ReadRecords(const std::string& path,
                                            std::vector<TJournalRecord>& records,
                                            uint64_t& validEnd, std::string* error) {
    records.clear();
    validEnd = 0;
    std::string content;
    switch (platform::files::ReadRegularFile(path, content, 0, error)) {
        case platform::files::TReadResult::Read:
            break;
        case platform::files::TReadResult::Missing:
            return TReadResult::Missing;
        default:
            return TReadResult::Unreadable;
    }
    if (content.size() < kHeader.size()) {
        // Cut short while it was being created: nothing was ever recorded in it.
        if (std::string_view(kHeader).substr(0, content.size()) == content)
            return TReadResult::Read;
        if (error != nullptr) *error = "not a change record";
        return TReadResult::Unreadable;
    }
    if (std::string_view(content).substr(0, kHeader.size()) != kHeader) {
        if (error != nullptr) *error = "not a change record";
        return TReadResult::Unreadable;
    }
    size_t at = kHeader.size();
    validEnd = at;
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    // A bad frame ends the scan without an error, because it is a torn tail. For example, with an
    // 8-byte header, one frame with a 20-byte payload and 5 stray bytes, the loop reads the frame,
    // at becomes 36, only 5 bytes are left, and validEnd is 36.
    while (content.size() - at >= 8) {
        const uint32_t len = GetU32(bytes + at);
        const uint32_t crc = GetU32(bytes + at + 4);
        // The loop guard keeps content.size() - at - 8 from going below zero.
        if (len > kMaxRecord || content.size() - at - 8 < len) break;
        const std::string_view payload(content.data() + at + 8, len);
        if (::crc32(0, reinterpret_cast<const Bytef*>(payload.data()), len) != crc) break;
        TJournalRecord record;
        if (!ParsePayload(payload, record)) break;
        records.push_back(std::move(record));
        at += 8 + len;
        validEnd = at;
    }
    return TReadResult::Read;
}

void TJournal::Apply(TDataPacketTable& table, int keyField, TKeyText keyText,
                     const std::vector<TJournalRecord>& records) {
    // With no key field nothing can be matched, so the records are ignored.
    if (keyField < 0) return;
    const auto key = static_cast<size_t>(keyField);
    const bool autoInc = table.Fields()[key].Type == TFieldType::AutoInc;
    // One row per key: a key that an older file holds on more than one row
    // keeps its first row, the one the stores' look-ups find. A removal then
    // names exactly one row, and replaying the records again over the table
    // they made changes nothing.
    std::unordered_map<std::string, size_t> index;
    std::vector<bool> keep(table.RowCount(), true);
    bool removed = false;
    for (size_t i = 0; i < table.RowCount(); ++i) {
        std::string k = keyText(table.Row(i)[key]);
        // Rows whose key text is empty are never indexed, so no record can find them.
        if (!k.empty() && !index.emplace(std::move(k), i).second) {
            keep[i] = false;
            removed = true;
        }
    }
    for (const TJournalRecord& record : records) {
        // A record too short to hold the key field is skipped.
        if (record.Row.size() <= key) continue;
        const TValue& value = record.Row[key];
        // For example, a replayed id of 41 raises the counter to at least 42. Later appends
        // therefore never reuse 41, even when that row was removed afterwards.
        if (autoInc) {
            if (const auto* id = std::get_if<int32_t>(&value))
                table.RaiseAutoInc(static_cast<int64_t>(*id) + 1);
        }
        const std::string k = keyText(value);
        const auto found = k.empty() ? index.end() : index.find(k);
        if (record.Remove) {
            if (found == index.end()) continue;
            keep[found->second] = false;
            removed = true;
            index.erase(found);
        } else if (found != index.end()) {
            table.Overwrite(found->second, record.Row);
        } else {
            // keep grows along with the rows so that its size matches RowCount when it reaches
            // KeepRows.
            const size_t row = table.AppendRecord(record.Row);
            keep.push_back(true);
            if (!k.empty()) index.emplace(k, row);
        }
    }
    // Rows are only dropped at the end, so the row indexes held in index stay valid while the
    // records are replayed.
    if (removed) table.KeepRows(keep);
}

TJournal::~TJournal() { Close(); }

// Can be called repeatedly; it leaves the journal in the state that Append reports as not open.
void TJournal::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    unsynced_ = false;
}

// validEnd is the offset from ReadRecords. O_NOFOLLOW refuses a symbolic link, and a new file is
// created readable by its owner only.
bool TJournal::Open(const std::string& path, uint64_t validEnd, std::string* error) {
    Close();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error != nullptr) *error = platform::text::SystemErrorText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error != nullptr) *error = "not a regular file";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    bool ok = true;
    if (validEnd < kHeader.size()) {
        // New, or cut short while it was being created.
        ok = ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0 &&
             WriteAll(fd_, kHeader.data(), kHeader.size(), error) && ::fdatasync(fd_) == 0;
        // Syncs the folder so that a newly created file's entry survives a crash.
        platform::files::SyncFolder(std::filesystem::path(path).parent_path().string());
        size_ = kHeader.size();
    } else {
        // A torn tail goes, so that what is appended follows whole records.
        if (static_cast<uint64_t>(st.st_size) != validEnd)
            ok = ::ftruncate(fd_, static_cast<off_t>(validEnd)) == 0 && ::fdatasync(fd_) == 0;
        size_ = validEnd;
    }
    // Positions at the end of the whole records; later writes go there because the file is not
    // opened with O_APPEND.
    if (ok) ok = ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) >= 0;
    if (!ok) {
        // Keeps an error text that WriteAll has already set rather than overwriting it with errno.
        if (error != nullptr && error->empty()) *error = platform::text::SystemErrorText(errno);
        Close();
    }
    return ok;
}

bool TJournal::Append(const TJournalBatch& batch, bool sync, std::string* error) {
    if (fd_ < 0) {
        if (error != nullptr) *error = "the change record is not open";
        return false;
    }
    const std::string& frames = batch.Frames();
    bool ok = true;
    // With a hook set, the batch is written in two parts, so the hook observes a file that holds
    // half a batch.
    if (stepHook.load() != nullptr && frames.size() > 1) {
        const size_t half = frames.size() / 2;
        ok = WriteAll(fd_, frames.data(), half, error);
        if (ok) detail::Step("journal-half-written");
        ok = ok && WriteAll(fd_, frames.data() + half, frames.size() - half, error);
    } else {
        ok = WriteAll(fd_, frames.data(), frames.size(), error);
    }
    if (!ok) {
        // Whatever part went in is cut off again; the file ends at a whole record.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 ||
            ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0)
            Close();
        return false;
    }
    // size_ is the end of the whole records, and it is also where a failed append cuts back to.
    size_ += frames.size();
    unsynced_ = true;
    detail::Step("journal-written");
    // When sync is false, the data is only made durable by a later Sync.
    return !sync || Sync(error);
}

bool TJournal::Sync(std::string* error) {
    // Nothing has been appended since the last successful sync, so there is nothing to flush.
    if (!unsynced_) return true;
    if (fd_ < 0 || ::fdatasync(fd_) != 0) {
        if (error != nullptr)
            *error = fd_ < 0 ? "not open" : platform::text::SystemErrorText(errno);
        return false;
    }
    unsynced_ = false;
    detail::Step("journal-synced");
    return true;
}

}  // namespace xqvXMLStorage
