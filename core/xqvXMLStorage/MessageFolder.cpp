/*
 * Keeps a quarantine or delivery-log folder as a table of rows in a journaled store, each row
 * naming an encrypted body file in the Contents subfolder. Open reads the table, clears stale temp
 * files and scans Contents once to drop rows whose bodies are gone and adopt bodies that have no
 * row. It then purges by age and starts measuring body bytes on another thread, which Bytes later
 * folds in. Adds build a TJournalBatch through AppendRow and commit it in CommitAdds. Removals
 * take rows out of the table first, commit them through CommitRemovals, put them back if that
 * fails, and delete bodies only after success.
 */
#include "core/xqvXMLStorage/MessageFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "core/xqvMessage/xqvMessage.h"
#include "platform/clock/LocalClock.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/files/StorageProblem.h"
#include "platform/log/ProgramLog.h"
#include "platform/messages/ProgramMessages.h"
#include "shared/xqvUtils/Cipher.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvXMLStorage {

namespace fs = std::filesystem;

using detail::Get;

namespace {

// The folder's fields, in the order of TFolderField: one can never name another's.
enum TFolderField : int {
    // Key field: its int32 value is the row's id, as IdKey and RowById read it.
    fAutoInc,
    fFrom,
    fAccountId,
    fTo,
    fSubject,
    fDate,
    fDt,
    fData,
    fReason,
    fDelivery,
    fDelete,
    fDeletion,
    fMessageSize,
    kFolderFieldCount
};
// Each entry sits at its TFolderField index, which every table_.Set and Get below relies on.
const TFieldDef kFolderFields[] = {
    {"AUTOINC", TFieldType::AutoInc, 0, false},
    {"FROM_FIELD_", TFieldType::String, 255, false},
    {"ACCOUNT_ID_FIELD_", TFieldType::String, 255, false},
    {"TO_FIELD_", TFieldType::String, 255, false},
    {"SUBJECT_FIELD_", TFieldType::String, 255, false},
    {"DATE_FIELD_", TFieldType::DateTime, 0, false},
    {"DT_FIELD_", TFieldType::DateTime, 0, false},
    {"DATA_FIELD_", TFieldType::String, 5120, false},
    {"REASON_", TFieldType::String, 1024, false},
    {"DELIVERY_FIELD_", TFieldType::Boolean, 0, false},
    {"DELETE_FIELD_", TFieldType::Boolean, 0, false},
    {"DELETION_FIELD_", TFieldType::Boolean, 0, false},
    {"MESSAGE_SIZE_FIELD_", TFieldType::Integer, 0, false},
};
// Adding an enum member without its definition, or the reverse, stops the build here.
static_assert(std::size(kFolderFields) == kFolderFieldCount);

// The file name part of a stored body path (either separator).
std::string FileNamePart(std::string_view path) {
    // Either separator counts. For example, "C:\\q\\abc" gives "abc", while "dir/" gives "", which
    // UsableFileName refuses.
    const size_t sep = path.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// Refuses names that would lead to the folder itself or its parent rather than to a body file.
bool UsableFileName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// The journal's key text: the decimal id, or empty when the key holds no int32, meaning a row with
// no key.
std::string IdKey(const TValue& value) {
    const auto* id = std::get_if<int32_t>(&value);
    return id == nullptr ? std::string() : std::to_string(*id);
}

// The body file name a row names, as Snapshot finds it; empty when none.
std::string BodyFileNameOf(const TRecord& row) {
    // A Data value that is not a string names no body.
    const auto* data = std::get_if<std::string>(&row[fData]);
    if (data == nullptr) return {};
    std::string name = FileNamePart(*data);
    if (!UsableFileName(name)) name.clear();
    return name;
}

}  // namespace

std::vector<TFieldDef> TXMLFolder::DefineFields() {
    return {std::begin(kFolderFields), std::end(kFolderFields)};
}

// Reads the stored table with fAutoInc as key field and IdKey as its key text.
TLoadResult TXMLFolder::ReadStored(const std::string& folder, TDataPacketTable& table) {
    return ReadStoredTable(table, folder, fAutoInc, &IdKey);
}

// The folder path is picked by kind. With TOpening::Now the folder opens at once; otherwise the
// caller must call Open before using rows.
TXMLFolder::TXMLFolder(uint8_t kind, std::string dataFolder, TFolderHooks hooks, TOpening opening)
    : kind_(kind),
      folder_(std::move(dataFolder) +
              (kind == kDeliveryLog ? "/FLQNDF/FLQNDLF" : "/FLQNDF/FLQNQF")),
      hooks_(std::move(hooks)),
      table_(DefineFields()),
      store_(table_, folder_, fAutoInc, &IdKey) {
    if (opening == TOpening::Now) Open();
}

namespace {

// Calls each with the folder's descriptor and every entry but "." and "..",
// in one pass of readdir: a look-up by path per body costs many times that
// in a large folder. False when the folder cannot be read to its end.
bool ForEachEntry(
    const std::string& folder,
    const std::function<void(int folderFd, const char* name, unsigned char type)>& each) {
    // The callback gets the descriptor so it can call fstatat relative to the folder instead of
    // building paths.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    const int fd = ::dirfd(dir);
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") each(fd, entry->d_name, entry->d_type);
    }
    const bool whole = errno == 0;
    ::closedir(dir);
    return whole;
}

// The bytes of the files of folder named (symbolic links followed), added up
// on a thread of its own; at once should no thread start.
std::future<uint64_t> MeasureLater(const std::string& folder, std::vector<std::string> names) {
    // Folder and names are captured by value because the lambda may run on its own thread after
    // the caller has returned.
    auto measure = [folder, names = std::move(names)] {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return uint64_t{0};
        uint64_t total = 0;
        for (const std::string& name : names) {
            struct stat st {};
            // Flag 0 follows links. Entries that fail or are not regular files add nothing.
            if (::fstatat(fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
                total += static_cast<uint64_t>(st.st_size);
        }
        ::close(fd);
        return total;
    };
    // std::async throws system_error when no thread can start. The sum is then taken here and
    // handed back as a ready future, so callers treat both cases alike.
    try {
        return std::async(std::launch::async, measure);
    } catch (const std::system_error&) {
        std::promise<uint64_t> now;
        now.set_value(measure());
        return now.get_future();
    }
}

}  // namespace

// Repeated calls do nothing once the store is open.
void TXMLFolder::Open() {
    if (store_.Opened()) return;
    store_.Open(Now());
    // Bodies half-written when the program was killed would only count
    // towards the size limit.
    platform::files::RemoveStaleTempsIn(GetContentsFolder());
    TContents contents = ScanContents();
    // Only a Contents folder that was there and could be read whole tells
    // that a body is gone; a missing or unreadable one (a vanished mount,
    // wrong rights) says nothing about the files it should hold.
    if (contents.Whole) DropRowsWithoutBodies(&contents.Names);
    // Runs even when the scan was not whole, since Orphans then holds only what was read.
    AdoptOrphanBodies(contents.Orphans);
    PurgeByAge();
    // After the purge, whose bodies are gone then: nothing is counted twice.
    measuring_ = MeasureLater(GetContentsFolder(), std::move(contents.Measured));
}

// Rows still without a body are dropped before closing; the nullptr argument selects that mode.
TXMLFolder::~TXMLFolder() {
    if (!store_.Opened()) return;
    try {
        if (bodiless_) DropRowsWithoutBodies(nullptr);
        store_.Close();
    } catch (...) {
        platform::log::LogCurrentException("xqvXMLStorage", "TXMLFolder::~TXMLFolder");
        // Nothing may escape a destructor; the file keeps its last saved state.
    }
}

// With present null, drops only rows that name no body. With a set, drops rows whose named body is
// missing from it and keeps bodiless ones. The rows leave the table first, and CommitRemovals puts
// them back if the journal refuses.
void TXMLFolder::DropRowsWithoutBodies(const std::unordered_set<std::string>* present) {
    std::vector<std::pair<size_t, TRecord>> taken;  // in ascending order of index
    std::vector<bool> keep(table_.RowCount(), true);
    for (size_t i = 0; i < table_.RowCount(); ++i) {
        const std::string name = BodyFileNameOf(table_.Row(i));
        if (present == nullptr ? !name.empty() : name.empty() || present->count(name) != 0)
            continue;
        keep[i] = false;
        taken.emplace_back(i, table_.Row(i));
    }
    if (taken.empty()) return;
    table_.KeepRows(keep);
    CommitRemovals(taken);
}

TXMLFolder::TContents TXMLFolder::ScanContents() {
    std::unordered_set<std::string> known;
    for (const TRecord& row : table_.Rows()) {
        std::string name = BodyFileNameOf(row);
        // Marks that some row has no body, so the destructor knows to drop such rows.
        if (name.empty())
            bodiless_ = true;
        else
            known.insert(std::move(name));
    }
    TContents contents;
    // The sizes cost a look-up per body: the names are measured on a
    // thread of their own, and only what no row names is looked at here.
    contents.Whole =
        ForEachEntry(GetContentsFolder(), [&](int folderFd, const char* name, unsigned char type) {
            // Every entry goes in Names, whatever its type, so a row naming a directory still
            // counts as present.
            contents.Names.insert(name);
            // DT_UNKNOWN is kept because some file systems report no type; the fstatat below
            // settles it.
            if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) return;
            contents.Measured.emplace_back(name);
            // Links are measured but never adopted, and only GUID-shaped names no row knows become
            // orphans.
            if (type == DT_LNK || !xqvUtils::IsGUIDText(name) || known.count(name) != 0) return;
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW keeps a link reported as DT_UNKNOWN from being adopted.
            if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                return;
            // The file's modification time becomes its Stored time, used for ordering and the
            // row's dates.
            const auto stored = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) +
                    std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            contents.Orphans.push_back({GetContentsFolder() + "/" + name, stored});
        });
    if (!contents.Whole) {
        // The scan failed, possibly because the folder was missing, so it is created for later
        // bodies; an error is ignored.
        std::error_code ec;
        fs::create_directories(GetContentsFolder(), ec);
    }
    return contents;
}

void TXMLFolder::AdoptOrphanBodies(std::vector<TOrphan>& orphans) {
    // A body whose row was never saved (the program was killed between the
    // two) becomes a row again, its texts read from the body itself, so a
    // quarantined message whose replacement went out is not lost.
    if (orphans.empty()) return;
    // Ids in the order the bodies were stored.
    std::sort(orphans.begin(), orphans.end(),
              [](const TOrphan& a, const TOrphan& b) { return a.Stored < b.Stored; });
    // The key is read once for all orphans rather than per body.
    const std::string key = CipherKey();
    TJournalBatch batch;
    for (const TOrphan& orphan : orphans) {
        xqvMessage::TMessageHeader header;
        // Its result is not checked: the row takes whatever header then holds.
        detail::ReadStoredHeader(orphan.Path, key, header);
        // Both Date and Dt take the body's time, so the age purge counts from when the body was
        // written.
        const TDateTime stored{platform::clock::LocalDays(orphan.Stored)};
        size_t row = 0;
        try {
            row = table_.Append();
        } catch (const EIdsExhausted&) {
            // Rows appended before this point are still committed below.
            break;  // the bodies stay for a later start
        }
        table_.Set(row, fFrom, header.FromText);
        table_.Set(row, fTo, header.To);
        table_.Set(row, fSubject, header.Subject);
        table_.Set(row, fDate, stored);
        table_.Set(row, fDt, stored);
        table_.Set(row, fData, orphan.Path);
        std::error_code sizeError;
        const uintmax_t size = fs::file_size(orphan.Path, sizeError);
        // Size is left unset when unreadable, and capped otherwise. For example, a 3 GiB body
        // stores 2147483647.
        if (!sizeError)
            table_.Set(row, fMessageSize,
                       static_cast<int32_t>(std::min<uintmax_t>(size, INT32_MAX)));
        table_.Set(row, fDelivery, false);
        table_.Set(row, fDelete, false);
        table_.Set(row, fDeletion, false);
        batch.Put(table_.Row(row));
    }
    store_.Commit(batch);
}

std::string TXMLFolder::GetFolder() const { return folder_; }
std::string TXMLFolder::GetContentsFolder() const { return folder_ + "/" + kContentsFolderName; }
std::string TXMLFolder::GetFileName() const { return folder_ + "/" + kRecordFileName; }

// Only the pointers are kept; the lists must outlive any ReleaseForDelivery or DeleteRow that uses
// them.
void TXMLFolder::SetLists(TXMLList* whiteList, TXMLList* blackList) {
    hooks_.WhiteList = whiteList;
    hooks_.BlackList = blackList;
}

bool TXMLFolder::Save() { return store_.Save(); }

TDateTime TXMLFolder::Now() const { return detail::Now(hooks_); }

std::string TXMLFolder::CipherKey() const { return detail::CipherKey(hooks_); }

// A size that cannot be read counts as 0.
uint64_t TXMLFolder::BodyBytes(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

uint64_t TXMLFolder::GetContentsSize() const { return Bytes(); }

// The first call waits for the background sum and adds it once; get leaves the future invalid, so
// later calls skip it. Bytes added by AppendRow meanwhile are kept, since the sum is added to
// them.
uint64_t& TXMLFolder::Bytes() const {
    if (measuring_.valid()) {
        try {
            contentsBytes_ += measuring_.get();
        } catch (...) {
            platform::log::LogCurrentException("xqvXMLStorage", "TXMLFolder::Bytes");
            // Counted from the bodies that came since.
        }
    }
    return contentsBytes_;
}

void TXMLFolder::ForgetBody(const std::string& path) {
    uint64_t& bytes = Bytes();
    // The subtraction stops at zero. For example, with 100 counted and a 150-byte body, the count
    // becomes 0. The size is read before the file is removed.
    bytes -= std::min(bytes, BodyBytes(path));
    std::error_code ec;
    fs::remove(path, ec);
}

// Fields missing or of another type take the defaults. HasDate tells a real Date from that
// default.
TFolderRow TXMLFolder::Snapshot(size_t index) const {
    const TRecord& r = table_.Row(index);
    TFolderRow row;
    row.Id = Get<int32_t>(r, fAutoInc, 0);
    row.From = Get<std::string>(r, fFrom, {});
    row.AccountId = Get<std::string>(r, fAccountId, {});
    row.To = Get<std::string>(r, fTo, {});
    row.Subject = Get<std::string>(r, fSubject, {});
    row.Date = Get<TDateTime>(r, fDate, {});
    row.HasDate = std::holds_alternative<TDateTime>(r[fDate]);
    row.Added = Get<TDateTime>(r, fDt, {});
    row.Data = Get<std::string>(r, fData, {});
    row.Reason = Get<std::string>(r, fReason, {});
    row.Delivery = Get<bool>(r, fDelivery, false);
    row.Delete = Get<bool>(r, fDelete, false);
    row.Deletion = Get<bool>(r, fDeletion, false);
    row.MessageSize = Get<int32_t>(r, fMessageSize, 0);
    row.BodyFileName = FileNamePart(row.Data);
    row.HasBody = UsableFileName(row.BodyFileName);
    // BodyPath is rebuilt from this folder's Contents and the file name part, not taken from the
    // stored Data path.
    if (row.HasBody)
        row.BodyPath = GetContentsFolder() + "/" + row.BodyFileName;
    else
        row.BodyFileName.clear();
    return row;
}

std::vector<TFolderRow> TXMLFolder::GetRows() const {
    std::vector<TFolderRow> rows;
    rows.reserve(table_.RowCount());
    for (size_t i = 0; i < table_.RowCount(); ++i) rows.push_back(Snapshot(i));
    return rows;
}

namespace {

// CipherCopy without the flushes: the body goes to "<path>.tmp-XXXXXX" (which
// the folder clears at its next start should this be killed) and is renamed
// into place whole.
bool CipherCopyUnsynced(const std::string& from, const std::string& to,
                        const std::string& keyText) {
    platform::files::TReadOnlyFile in;
    if (in.Open(from) != platform::files::TReadResult::Read) return false;
    std::string temp = to + std::string(platform::files::kTempInfix) + "XXXXXX";
    // mkostemp replaces the XXXXXX in place, so temp then holds the real name.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    xqvUtils::TCipherManager cipher(keyText);
    // Whole cipher blocks per chunk, so the chunking does not change the bytes.
    std::vector<uint8_t> buf(size_t{1} << 16);
    bool ok = true;
    while (ok) {
        // A negative read is a failure; the partial temp file is unlinked below.
        const ssize_t got = in.Read(buf.data(), buf.size());
        if (got < 0) {
            ok = false;
            break;
        }
        const auto n = static_cast<size_t>(got);
        cipher.Encode(buf.data(), n);
        for (size_t done = 0; ok && done < n;) {
            const ssize_t put = ::write(fd, buf.data() + done, n - done);
            // An interrupted write is retried. A write of 0 bytes counts as a failure, so the loop
            // cannot spin.
            if (put < 0 && errno == EINTR) continue;
            ok = put > 0;
            if (ok) done += static_cast<size_t>(put);
        }
        // A chunk shorter than the buffer is taken as the end of the file.
        if (n < buf.size()) break;
    }
    // close can report a write error too, so its result counts.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), to.c_str()) == 0;
    // Runs after a failed rename as well, so no temp file is left behind.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

// With sync, the body is flushed as it is written. Otherwise the caller is expected to call
// SyncBodies once for all prepared bodies. Returns the body path, or empty after removing any
// partial body. Exceptions are logged, not thrown.
std::string TXMLFolder::PrepareBody(const std::string& contentsFolder,
                                    const std::string& messageFile, const std::string& keyText,
                                    bool sync) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(messageFile, ec)) return {};
        fs::create_directories(contentsFolder, ec);
        std::string bodyPath = contentsFolder + "/" + xqvUtils::NewGUIDText();
        if (sync ? xqvUtils::CipherCopy(messageFile, bodyPath, true, keyText)
                 : CipherCopyUnsynced(messageFile, bodyPath, keyText))
            return bodyPath;
        fs::remove(bodyPath, ec);
    } catch (...) {
        platform::log::LogCurrentException("xqvXMLStorage", "TXMLFolder::PrepareBody");
    }
    return {};
}

bool TXMLFolder::SyncBodies(const std::string& contentsFolder) {
    const int fd = ::open(contentsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // syncfs flushes the whole file system holding the folder, covering many unsynced bodies in
    // one call.
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

namespace {

// Stores the prepared body at bodyPath in the row: only a body of this
// folder's own Contents is taken.
std::optional<uint64_t> TakeBody(TDataPacketTable& table, size_t row,
                                 const std::string& contentsFolder, const std::string& bodyPath) {
    // Paths are compared lexically. For example, ".../Contents/abc" is taken when contentsFolder
    // is ".../Contents", but ".../Other/abc" is refused and the row stays bodiless.
    const fs::path body(bodyPath);
    if (body.parent_path() != fs::path(contentsFolder)) return std::nullopt;
    struct stat st {};
    if (::stat(bodyPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    table.Set(row, fData, bodyPath);
    const auto size = static_cast<uint64_t>(st.st_size);
    // MessageSize is capped at INT32_MAX; the uncapped size is what the byte count gets.
    table.Set(row, fMessageSize, static_cast<int32_t>(std::min<uint64_t>(size, INT32_MAX)));
    return size;
}

}  // namespace

bool TXMLFolder::AddPreparedMessage(std::string_view from, std::string_view to,
                                    std::string_view subject, TDateTime date,
                                    const std::string& bodyPath, std::string_view accountUID,
                                    std::string_view reason) {
    return AddRow(from, to, subject, date, accountUID, reason,
                  [&](size_t row) { return TakeBody(table_, row, GetContentsFolder(), bodyPath); });
}

// All rows go out in one batch and one commit. False when the commit fails or any body was not
// taken.
bool TXMLFolder::AddPreparedMessages(const std::vector<TPreparedMessage>& messages) {
    if (messages.empty()) return true;
    TJournalBatch batch;
    bool allBodies = true;
    try {
        for (const TPreparedMessage& m : messages) {
            allBodies &= AppendRow(
                m.From, m.To, m.Subject, m.Date, m.AccountUID, m.Reason,
                [&](size_t row) { return TakeBody(table_, row, GetContentsFolder(), m.BodyPath); },
                batch);
        }
    } catch (...) {
        // The rows added before the ids ran out are kept.
        CommitAdds(batch);
        throw;
    }
    return CommitAdds(batch) && allBodies;
}

bool TXMLFolder::AddMessage(std::string_view from, std::string_view to, std::string_view subject,
                            TDateTime date, const std::string& messageFile,
                            std::string_view accountUID, std::string_view reason) {
    // MessageSize comes from the source file, while the byte count comes from the encrypted body
    // written here.
    return AddRow(from, to, subject, date, accountUID, reason, [&](size_t row) -> TBodyBytes {
        std::error_code ec;
        if (fs::is_regular_file(messageFile, ec)) {
            fs::create_directories(GetContentsFolder(), ec);
            const std::string bodyPath = GetContentsFolder() + "/" + xqvUtils::NewGUIDText();
            const uintmax_t size = fs::file_size(messageFile, ec);
            if (!ec) {
                table_.Set(row, fMessageSize,
                           static_cast<int32_t>(std::min<uintmax_t>(size, INT32_MAX)));
            }
            // The row names only a body that is there.
            if (xqvUtils::CipherCopy(messageFile, bodyPath, true, CipherKey())) {
                table_.Set(row, fData, bodyPath);
                return BodyBytes(bodyPath);
            }
        }
        return std::nullopt;
    });
}

// Adds one row to the table and to batch without committing. Running out of ids is reported and
// rethrown as runtime_error, with no row added.
bool TXMLFolder::AppendRow(std::string_view from, std::string_view to, std::string_view subject,
                           TDateTime date, std::string_view accountUID, std::string_view reason,
                           const std::function<TBodyBytes(size_t row)>& storeBody,
                           TJournalBatch& batch) {
    size_t row = 0;
    try {
        row = table_.Append();
    } catch (const EIdsExhausted&) {
        const std::string what =
            "has no new message id left, so no message can be stored; move it aside to start "
            "a new one";
        platform::files::ReportStorageProblem(GetFileName(), what);
        throw std::runtime_error(GetFileName() + " " + what);
    }
    table_.Set(row, fFrom, std::string(from));
    table_.Set(row, fTo, std::string(to));
    table_.Set(row, fSubject, std::string(subject));
    table_.Set(row, fAccountId, std::string(accountUID));
    table_.Set(row, fDate, date);
    table_.Set(row, fDt, Now());
    table_.Set(row, fDelete, false);
    // Only quarantine rows keep a reason.
    if (kind_ == kQuarantine) table_.Set(row, fReason, std::string(reason));

    TBodyBytes body;
    try {
        body = storeBody(row);
    } catch (...) {
        platform::log::LogCurrentException("xqvXMLStorage", "TXMLFolder::AppendRow");
        // The row goes on with what it has; a row whose body never came is
        // dropped when the folder closes.
    }

    table_.Set(row, fDelivery, false);
    table_.Set(row, fDeletion, false);
    batch.Put(table_.Row(row));
    if (body) contentsBytes_ += *body;
    // A bodiless row marks the folder so the destructor drops it if no body has come by then.
    bodiless_ |= !body;
    return body.has_value();
}

bool TXMLFolder::AddRow(std::string_view from, std::string_view to, std::string_view subject,
                        TDateTime date, std::string_view accountUID, std::string_view reason,
                        const std::function<TBodyBytes(size_t row)>& storeBody) {
    TJournalBatch batch;
    const bool hasBody = AppendRow(from, to, subject, date, accountUID, reason, storeBody, batch);
    return CommitAdds(batch) && hasBody;
}

// The follow-ups (notice, purge, size check) run even when the commit failed; the return value
// carries that failure.
bool TXMLFolder::CommitAdds(const TJournalBatch& batch) {
    if (batch.Empty()) return true;
    const bool stored = store_.Commit(batch);

    if (kind_ == kQuarantine && hooks_.NewQuarantineItem) hooks_.NewQuarantineItem();
    // Walking every row costs as much as the folder is long: once an hour will do.
    constexpr double kPurgeInterval = 1.0 / 24;
    const TDateTime now = Now();
    // A clock set back also triggers a purge. For example, last at 100.00 days and now at 100.05:
    // 0.05 >= 1/24 ≈ 0.042, so the purge runs.
    if (!lastPurge_ || now.days < lastPurge_->days || now.days - lastPurge_->days >= kPurgeInterval)
        PurgeByAge();

    if (GetContentsSize() >= kContentsLimit && hooks_.DispatchProgramMessage) {
        hooks_.DispatchProgramMessage(kind_ == kQuarantine
                                          ? platform::messages::WM_QUARANTINE_FULL
                                          : platform::messages::WM_DELIVERYLOG_FULL);
    }
    return stored;
}

bool TXMLFolder::CommitRemovals(std::vector<std::pair<size_t, TRecord>>& taken) {
    if (taken.empty()) return true;
    TJournalBatch batch;
    for (const auto& [index, record] : taken)
        batch.Remove(fAutoInc, record[fAutoInc], kFolderFieldCount);
    if (store_.Commit(batch)) return true;
    // The file still holds the rows: so must the table, and the bodies stay.
    for (auto& [index, record] : taken) table_.Reinsert(index, std::move(record));
    return false;
}

void TXMLFolder::PurgeByAge() {
    const TDateTime now = Now();
    // Stamped even when no limit applies, so CommitAdds still waits its hour before calling again.
    lastPurge_ = now;
    if (!hooks_.AgeLimit) return;
    const TAgeLimit limit = hooks_.AgeLimit();
    // A maximum below a day is what a setting of the wrong type reads as; it
    // would empty the folder, the message just added included.
    if (!limit.Enabled || limit.MaxDays < 1) return;
    std::vector<std::pair<size_t, TRecord>> taken;  // in ascending order of index
    std::vector<std::string> bodies;
    for (size_t i = 0; i < table_.RowCount(); ++i) {
        // A row without a readable date has no age.
        const auto* added = std::get_if<TDateTime>(&table_.Row(i)[fDt]);
        // Rows whose DayDifference from Dt to now is at most MaxDays stay.
        if (added == nullptr || xqvUtils::DayDifference(*added, now) <= limit.MaxDays) continue;
        const TFolderRow row = Snapshot(i);
        // The body goes with its row; nothing else could ever reach it.
        if (row.HasBody) bodies.push_back(row.BodyPath);
        taken.emplace_back(i, table_.Row(i));
    }
    if (taken.empty()) return;
    std::vector<bool> keep(table_.RowCount(), true);
    for (const auto& entry : taken) keep[entry.first] = false;
    table_.KeepRows(keep);
    // When the commit fails, the rows are back and their bodies are left in place.
    if (!CommitRemovals(taken)) return;
    for (const std::string& body : bodies) ForgetBody(body);
}

std::optional<size_t> TXMLFolder::RowById(std::string_view id) const {
    for (size_t i = 0; i < table_.RowCount(); ++i) {
        const auto* v = std::get_if<int32_t>(&table_.Row(i)[fAutoInc]);
        // Compares decimal text, so "007" never matches id 7.
        if (v != nullptr && std::to_string(*v) == id) return i;
    }
    return std::nullopt;
}

std::optional<size_t> TXMLFolder::RowByFileName(std::string_view fileName) const {
    if (!UsableFileName(fileName)) return std::nullopt;
    for (size_t i = 0; i < table_.RowCount(); ++i) {
        const auto* v = std::get_if<std::string>(&table_.Row(i)[fData]);
        // Returns the first row whose body file name matches, whatever folder its stored path
        // names.
        if (v != nullptr && FileNamePart(*v) == fileName) return i;
    }
    return std::nullopt;
}

std::optional<TFolderRow> TXMLFolder::FindByFileName(std::string_view fileName) const {
    const auto row = RowByFileName(fileName);
    if (!row) return std::nullopt;
    return Snapshot(*row);
}

std::optional<TFolderRow> TXMLFolder::FindById(std::string_view id) const {
    const auto row = RowById(id);
    if (!row) return std::nullopt;
    return Snapshot(*row);
}

bool TXMLFolder::ReleaseForDelivery(std::string_view id, bool whitelistSender) {
    // Only quarantine rows can be released.
    if (kind_ != kQuarantine) return false;
    const auto row = RowById(id);
    if (!row) return false;
    if (whitelistSender && hooks_.WhiteList != nullptr) {
        const TFolderRow snapshot = Snapshot(*row);
        // The body is read for the sender before the row changes; the black list is passed to the
        // white list's add.
        if (snapshot.HasBody)
            hooks_.WhiteList->AddFromMessageFile(snapshot.BodyPath, false, hooks_.BlackList);
    }
    table_.Set(*row, fDelivery, true);
    TJournalBatch batch;
    batch.Put(table_.Row(*row));
    // The commit's result is ignored: true means only that the row was found.
    store_.Commit(batch);
    return true;
}

bool TXMLFolder::DeleteRow(size_t index, bool blacklistSenders) {
    const TFolderRow row = Snapshot(index);
    // The sender is blacklisted while the body still exists, since that needs the file.
    if (blacklistSenders && hooks_.BlackList != nullptr && row.HasBody)
        hooks_.BlackList->AddFromMessageFile(row.BodyPath, true, hooks_.WhiteList);
    std::vector<std::pair<size_t, TRecord>> taken;
    taken.emplace_back(index, table_.Row(index));
    table_.Delete(index);
    if (!CommitRemovals(taken)) return false;
    // The body is deleted only once the removal is committed.
    if (row.HasBody) ForgetBody(row.BodyPath);
    return true;
}

bool TXMLFolder::DeleteByFileName(std::string_view fileName, bool blacklistSenders) {
    if (const auto row = RowByFileName(fileName)) return DeleteRow(*row, blacklistSenders);
    // A name no row holds counts as deleted.
    return true;
}

bool TXMLFolder::DeleteById(std::string_view id, bool blacklistSenders) {
    if (const auto row = RowById(id)) return DeleteRow(*row, blacklistSenders);
    return true;
}

bool TXMLFolder::DeleteByIds(const std::vector<std::string>& ids) {
    // A set removes duplicates; ids that match no row are ignored.
    const std::set<std::string> wanted(ids.begin(), ids.end());
    std::vector<std::pair<size_t, TRecord>> taken;  // in ascending order of index
    std::vector<std::string> bodies;
    for (size_t i = 0; i < table_.RowCount(); ++i) {
        const auto* v = std::get_if<int32_t>(&table_.Row(i)[fAutoInc]);
        if (v == nullptr || wanted.count(std::to_string(*v)) == 0) continue;
        const TFolderRow row = Snapshot(i);
        if (row.HasBody) bodies.push_back(row.BodyPath);
        taken.emplace_back(i, table_.Row(i));
    }
    std::vector<bool> keep(table_.RowCount(), true);
    for (const auto& entry : taken) keep[entry.first] = false;
    table_.KeepRows(keep);
    // With nothing taken, CommitRemovals returns true and no body is touched.
    if (!CommitRemovals(taken)) return false;
    for (const std::string& body : bodies) ForgetBody(body);
    return true;
}

std::string TXMLFolder::FindPath(std::string_view accountUID, std::string_view fileName) const {
    // Both account and body file name must match; the first such row wins.
    if (!UsableFileName(fileName)) return {};
    for (size_t i = 0; i < table_.RowCount(); ++i) {
        const TFolderRow row = Snapshot(i);
        if (row.AccountId == accountUID && row.HasBody && row.BodyFileName == fileName)
            return row.BodyPath;
    }
    return {};
}

// Appends to list without clearing it, numbering from its current size plus one. Non-positive
// sizes count as 0.
uint64_t TXMLFolder::GetDeliveryList(std::string_view accountUID, TMsgArray& list) const {
    uint64_t total = 0;
    for (size_t i = 0; i < table_.RowCount(); ++i) {
        const TFolderRow row = Snapshot(i);
        if (row.AccountId != accountUID || !row.Delivery) continue;
        TMessageData entry;
        entry.Size = row.MessageSize > 0 ? static_cast<uint64_t>(row.MessageSize) : 0;
        entry.Number = static_cast<uint32_t>(list.size() + 1);
        entry.Examine = false;
        entry.Released = true;
        entry.FileName = row.BodyFileName;
        total += entry.Size;
        list.push_back(std::move(entry));
    }
    return total;
}

// total is added to, not reset; only released rows of this account count.
int TXMLFolder::CountDeliveries(std::string_view accountUID, uint64_t& total) const {
    int count = 0;
    for (size_t i = 0; i < table_.RowCount(); ++i) {
        const TFolderRow row = Snapshot(i);
        if (row.AccountId != accountUID || !row.Delivery) continue;
        ++count;
        if (row.MessageSize > 0) total += static_cast<uint64_t>(row.MessageSize);
    }
    return count;
}

}  // namespace xqvXMLStorage
