#include "core/xqvXMLStorage/Store.h"

#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/clock/LocalClock.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/files/StorageProblem.h"
#include "platform/log/ProgramLog.h"
#include "platform/text/Ascii.h"
#include "shared/xqvUtils/Cipher.h"

namespace xqvXMLStorage {

namespace fs = std::filesystem;

std::string ParseAddress(std::string_view text) { return xqvMessage::ParseAddress(text); }

bool AddressesMatch(std::string_view a, std::string_view b) {
    return platform::text::EqualsNoCase(a, b);
}

namespace {

// Moves an unreadable file aside under a new name and tells the user; false
// when it could not be moved.
bool MoveAside(const std::string& path, TDateTime now, std::string& aside) {
    std::string stamp = FormatPacketDateTime(now);
    for (char& c : stamp)
        if (c == ':') c = '-';
    const std::string base = path + ".unreadable-" + stamp;
    aside = base;
    for (int n = 1; n < 1000; ++n) {
        if (platform::files::RenameNoReplace(path, aside)) return true;
        aside = base + "-" + std::to_string(n);
    }
    return false;
}

// The records of a change record file, appended to records; one that cannot
// be read is moved aside and kept. Its readable length goes to validEnd.
bool ReplayFile(const std::string& path, TDateTime now, std::vector<TJournalRecord>& records,
                uint64_t& validEnd) {
    std::vector<TJournalRecord> read;
    std::string error;
    switch (TJournal::ReadRecords(path, read, validEnd, &error)) {
        case TJournal::TReadResult::Missing:
            return false;
        case TJournal::TReadResult::Read:
            records.insert(records.end(), std::make_move_iterator(read.begin()),
                           std::make_move_iterator(read.end()));
            return true;
        case TJournal::TReadResult::Unreadable:
            break;
    }
    validEnd = 0;
    std::string aside;
    if (MoveAside(path, now, aside)) {
        platform::files::ReportStorageProblem(
            path, "could not be read (" + error + "); it is kept as " + aside);
    } else {
        platform::files::ReportStorageProblem(
            path, "could not be read (" + error + ") nor moved aside; it is replaced");
    }
    return false;
}

}  // namespace

TLoadResult ReadStoredTable(TDataPacketTable& table, const std::string& folder, int keyField,
                            TKeyText keyText) {
    TLoadResult result = table.LoadFromFile(folder + "/" + kRecordFileName);
    if (result == TLoadResult::Unreadable) return result;
    std::vector<TJournalRecord> all;
    for (const char* name : {kFoldingFileName, kJournalFileName}) {
        std::vector<TJournalRecord> records;
        uint64_t end = 0;
        if (TJournal::ReadRecords(folder + "/" + name, records, end) != TJournal::TReadResult::Read)
            continue;
        result = TLoadResult::Loaded;
        all.insert(all.end(), std::make_move_iterator(records.begin()),
                   std::make_move_iterator(records.end()));
    }
    TJournal::Apply(table, keyField, keyText, all);
    return result;
}

TTableStore::TTableStore(TDataPacketTable& table, std::string folder, int keyField,
                         TKeyText keyText)
    : table_(table), folder_(std::move(folder)), keyField_(keyField), keyText_(keyText) {}

TTableStore::~TTableStore() { WaitForFold(); }

std::string TTableStore::FileName() const { return folder_ + "/" + kRecordFileName; }
std::string TTableStore::JournalName() const { return folder_ + "/" + kJournalFileName; }

void TTableStore::WaitForFold() {
    if (fold_.joinable()) fold_.join();
}

void TTableStore::Open(TDateTime now) {
    if (opened_) return;
    opened_ = true;
    detail::OpenTable(table_, FileName(), now, saveBlocked_);
    if (saveBlocked_) return;
    std::vector<TJournalRecord> records;
    uint64_t ignored = 0;
    const bool foldCutShort = ReplayFile(folder_ + "/" + kFoldingFileName, now, records, ignored);
    ReplayFile(JournalName(), now, records, journalValidEnd_);
    TJournal::Apply(table_, keyField_, keyText_, records);
    detail::Step("table-read");
    // A fold that was cut short is done now: the next one needs its name.
    if (foldCutShort) Save();
}

bool TTableStore::OpenJournal() {
    if (journal_.IsOpen()) return true;
    if (journalFailed_) return false;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    std::string error;
    if (journal_.Open(JournalName(), journalValidEnd_, &error)) return true;
    // Every change then saves the whole table, as slow as it is.
    journalFailed_ = true;
    platform::files::ReportStorageProblem(
        JournalName(), "cannot be written (" + error + "); every change saves the whole table");
    return false;
}

void TTableStore::ReportFailure(const std::string& error) {
    dirty_ = true;
    platform::files::ReportStorageProblem(
        FileName(),
        "cannot be saved (" + error + "); changes are kept in memory until a save succeeds");
}

bool TTableStore::Save() {
    if (!opened_ || saveBlocked_) return false;
    WaitForFold();
    if (!detail::SaveTable(table_, folder_, saveBlocked_)) {
        dirty_ = true;
        return false;
    }
    detail::Step("save-written");
    dirty_ = false;
    // The table holds every change recorded: both records can go. Should
    // this be cut short, replaying them again changes nothing.
    std::error_code ec;
    fs::remove(folder_ + "/" + kFoldingFileName, ec);
    // The folder is left as it always was, Folder.nbx alone; the next change
    // starts a new record.
    journal_.Close();
    journalValidEnd_ = 0;
    fs::remove(JournalName(), ec);
    // Records older than the table must never be replayed over it.
    if (ec && !journal_.Open(JournalName(), 0)) journalFailed_ = true;
    journal_.Close();
    return true;
}

bool TTableStore::Close() {
    if (!opened_ || saveBlocked_) return false;
    WaitForFold();
    std::error_code ec;
    const bool foldLeft = fs::exists(folder_ + "/" + kFoldingFileName, ec) || ec;
    std::error_code sizeError;
    const uintmax_t tableBytes = fs::file_size(FileName(), sizeError);
    const uint64_t recorded = journal_.IsOpen() ? journal_.Size() : journalValidEnd_;
    // Replaying a record costs the next opening about what writing the
    // table costs this close once the record is a good part of the table.
    if (dirty_ || foldLeft || sizeError || recorded >= foldBytes_ ||
        recorded * kCloseFoldShare >= tableBytes)
        return Save();
    if (!Sync()) return Save();
    journal_.Close();
    return true;
}

bool TTableStore::Commit(const TJournalBatch& batch, bool sync) {
    if (!opened_ || saveBlocked_) return false;
    if (dirty_ || !OpenJournal()) return Save();
    if (batch.Empty()) return sync ? Sync() : true;
    std::string error;
    if (!journal_.Append(batch, sync, &error)) {
        ReportFailure(error);
        return false;
    }
    if (journal_.Size() >= foldBytes_) StartFold();
    return true;
}

bool TTableStore::Sync() {
    if (!journal_.IsOpen() || !journal_.Unsynced()) return true;
    std::string error;
    if (journal_.Sync(&error)) return true;
    ReportFailure(error);
    return false;
}

void TTableStore::StartFold() {
    const std::string folding = folder_ + "/" + kFoldingFileName;
    std::error_code ec;
    // One fold at a time; the record grows on until the last one is done.
    if (foldRunning_) return;
    WaitForFold();
    if (fs::exists(folding, ec) || ec) return;  // an earlier fold failed: the close saves
    if (!journal_.Sync()) return;
    // Renamed while still open: should the rename fail, the record goes on as it is.
    if (!platform::files::RenameNoReplace(JournalName(), folding)) return;
    journal_.Close();
    platform::files::SyncFolder(folder_);
    detail::Step("fold-rotated");
    journalValidEnd_ = 0;
    OpenJournal();
    // The fold reads what is on disk, never the table: the main thread goes
    // on changing it meanwhile.
    foldRunning_ = true;
    try {
        fold_ = std::thread([&running = foldRunning_, fields = table_.Fields(), base = FileName(),
                             folding, key = keyField_, keyText = keyText_] {
            // Last, whichever way the fold ends.
            struct TEnded {
                std::atomic<bool>& Running;
                ~TEnded() { Running = false; }
            } ended{running};
            try {
                TDataPacketTable table(fields);
                if (table.LoadFromFile(base) == TLoadResult::Unreadable) return;
                std::vector<TJournalRecord> records;
                uint64_t end = 0;
                if (TJournal::ReadRecords(folding, records, end) != TJournal::TReadResult::Read)
                    return;
                TJournal::Apply(table, key, keyText, records);
                if (!table.SaveToFile(base)) return;
                detail::Step("fold-written");
                std::error_code removeError;
                fs::remove(folding, removeError);
                detail::Step("fold-done");
            } catch (...) {
                platform::log::LogCurrentException("xqvXMLStorage", "TTableStore::StartFold");
                // The records stay; the close saves the whole table.
            }
        });
    } catch (...) {
        platform::log::LogCurrentException("xqvXMLStorage", "TTableStore::StartFold");
        // No thread: the records stay, and the close saves the whole table.
        foldRunning_ = false;
    }
}

namespace detail {

void OpenTable(TDataPacketTable& table, const std::string& path, TDateTime now, bool& saveBlocked) {
    platform::files::RemoveStaleTemps(path);
    std::string error;
    if (table.LoadFromFile(path, &error) != TLoadResult::Unreadable) return;
    std::string aside;
    const bool moved = MoveAside(path, now, aside);
    if (moved) {
        platform::files::ReportStorageProblem(
            path, "could not be read (" + error + "); it is kept as " + aside + ", starting empty");
    } else {
        saveBlocked = true;
        platform::files::ReportStorageProblem(
            path, "could not be read (" + error +
                      ") nor moved aside; starting empty, and nothing is saved over it");
    }
}

bool SaveTable(const TDataPacketTable& table, const std::string& folder, bool saveBlocked) {
    if (saveBlocked) return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string file = folder + "/" + kRecordFileName;
    std::string error;
    if (table.SaveToFile(file, &error)) return true;
    // Reported once; every later change tries the save again.
    platform::files::ReportStorageProblem(
        file, "cannot be saved (" + (ec ? ec.message() : error) +
                  "); changes are kept in memory until a save succeeds");
    return false;
}

TDateTime Now(const TStoreHooks& hooks) {
    return hooks.Now ? hooks.Now() : TDateTime{platform::clock::LocalNowDays()};
}

std::string CipherKey(const TStoreHooks& hooks) {
    return hooks.CipherKey ? hooks.CipherKey() : xqvUtils::CipherKeyText();
}

bool ReadStoredHeader(const std::string& path, const std::string& key,
                      xqvMessage::TMessageHeader& header) {
    // Only the start of the body is read and deciphered: the header reader
    // looks no further, and a body can be large. A prefix of whole cipher
    // blocks deciphers to the plain prefix.
    constexpr size_t kPrefix = (xqvMessage::kMaxHeaderBytes + 7) / 8 * 8;
    std::string body;
    if (platform::files::ReadRegularFile(path, body, kPrefix) != platform::files::TReadResult::Read)
        return false;
    xqvUtils::TCipherManager cipher(key);
    cipher.Decode(reinterpret_cast<uint8_t*>(body.data()), body.size());
    header = xqvMessage::ParseMessageHeader(body);
    return true;
}

}  // namespace detail

}  // namespace xqvXMLStorage
