// What the address lists and the message folders share: where a store keeps
// its table, the hooks a store asks of the program around it, and the
// opening and saving of a table. Every change that stores, releases or
// deletes is on disk at once: it is appended to the change record beside
// Folder.nbx ("Folder.journal", see Journal.h) and flushed, one write and one
// flush per batch of changes, so a change costs what it adds and not what the
// table holds. The record is folded into Folder.nbx (written whole,
// atomically) on a thread of its own whenever it has grown past a size (the
// record is first renamed to "Folder.journal.folding", and a new one
// started), and when the store closes only if it has grown large beside
// Folder.nbx: a close after a few changes flushes the record and leaves the
// table's file alone, so that it costs what changed, not what the table
// holds. Opening replays what is left of both records over Folder.nbx. A
// change that cannot be recorded is kept in memory, and the next change
// (or the close) saves the whole table instead. A Folder.nbx that
// cannot be read (a FIFO or other special file included, which is never
// opened for reading) is moved aside under a new name and kept; the store
// then starts empty. Both are reported through platform/files/StorageProblem,
// once per file.
//
// Threads: each store belongs to the main thread; session threads reach it
// through the main-thread dispatcher. Rows are handed out as plain values
// (snapshots), never as a cursor into the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/xqvMessage/xqvMessage.h"
#include "core/xqvXMLStorage/DataPacket.h"
#include "core/xqvXMLStorage/Journal.h"
#include "core/xqvXMLStorage/Opening.h"

namespace xqvXMLStorage {

inline constexpr const char* kRecordFileName = "Folder.nbx";
inline constexpr const char* kJournalFileName = "Folder.journal";
inline constexpr const char* kFoldingFileName = "Folder.journal.folding";

// What a store asks of the program around it. Every hook may be left empty.
struct TStoreHooks {
    // Hands a program message (1325, 1326 or 1329, both parameters 0) to the
    // hub, by a direct call on the main thread.
    std::function<void(uint32_t message)> DispatchProgramMessage;
    // The local time now; the system clock when empty.
    std::function<TDateTime()> Now;
    // The key text of the stored-body cipher; the setting when empty.
    std::function<std::string()> CipherKey;
};

// The address part of a From-style text; empty for an empty or blank text.
std::string ParseAddress(std::string_view text);
// Two addresses match when equal after upper-casing the letters a-z only.
bool AddressesMatch(std::string_view a, std::string_view b);

// What a store's folder holds, as its next opening would read it: Folder.nbx
// with the change records replayed over it. Writes nothing. Loaded when
// either is there, Unreadable when Folder.nbx cannot be read.
TLoadResult ReadStoredTable(TDataPacketTable& table, const std::string& folder, int keyField,
                            TKeyText keyText);

// A store's table on disk: Folder.nbx, its change record, and the fold of
// the one into the other. Borrows the table, which must outlive it.
class TTableStore {
  public:
    // The record grows to about this many bytes before it is folded.
    static constexpr uint64_t kFoldBytes = 8u << 20;
    // The close folds a record of at least 1/kCloseFoldShare of Folder.nbx.
    static constexpr uint64_t kCloseFoldShare = 4;

    // keyField: the field that tells rows apart (compared as keyText gives it).
    TTableStore(TDataPacketTable& table, std::string folder, int keyField, TKeyText keyText);
    // Waits for a fold still running; saves nothing.
    ~TTableStore();
    TTableStore(const TTableStore&) = delete;
    TTableStore& operator=(const TTableStore&) = delete;

    // Reads Folder.nbx (see detail::OpenTable) and replays the change record
    // over it. Writes nothing, unless a fold had been cut short: then the
    // whole table is saved at once. Until it has run, nothing is written
    // (Save, Commit and Close do nothing and give false), so a store that
    // was never opened cannot put an empty table over its files.
    void Open(TDateTime now);
    bool Opened() const { return opened_; }
    // Writes the whole table into Folder.nbx (atomically) and removes the
    // change records; false on failure (reported once), or at once when the
    // file may not be written over.
    bool Save();
    // The store's close: Save when the record holds about a quarter of
    // Folder.nbx's bytes or more (or foldBytes), when a change is in memory
    // only, when an earlier fold was left undone, or when there is no
    // Folder.nbx yet; otherwise the record is flushed and left for the next
    // opening to replay. False when the table's changes are not on disk.
    bool Close();
    // Records the batch's changes (already made to the table), flushed to the
    // disk when sync; unflushed ones survive the process, not a power cut,
    // until the next Sync. False when they are not on disk.
    bool Commit(const TJournalBatch& batch, bool sync = true);
    // Flushes recorded changes; true when none was waiting.
    bool Sync();
    bool SaveBlocked() const { return saveBlocked_; }
    std::string FileName() const;
    std::string JournalName() const;
    // Tests and benchmarks: the record's size that starts a fold (and makes
    // the close save), and a wait for the fold running.
    void SetFoldBytes(uint64_t bytes) { foldBytes_ = bytes; }
    void WaitForFold();
    // A fold's thread has started and not yet ended (tests).
    bool FoldRunning() const { return foldRunning_; }

  private:
    bool OpenJournal();
    void StartFold();
    void ReportFailure(const std::string& error);

    TDataPacketTable& table_;
    std::string folder_;
    int keyField_;
    TKeyText keyText_;
    bool opened_ = false;
    bool saveBlocked_ = false;
    // A change is in memory only: the next change saves the whole table.
    bool dirty_ = false;
    bool journalFailed_ = false;
    uint64_t journalValidEnd_ = 0;
    uint64_t foldBytes_ = kFoldBytes;
    TJournal journal_;
    std::thread fold_;
    // Cleared by the fold's thread as it ends: the thread is joined by the
    // next fold that is due, not only by a save or the close.
    std::atomic<bool> foldRunning_{false};
};

namespace detail {

// Opens a store's table from path. A file that is there but cannot be read is
// moved aside and kept; when even that fails, saveBlocked is set so that the
// file is never overwritten. Either way the user hears of it.
void OpenTable(TDataPacketTable& table, const std::string& path, TDateTime now, bool& saveBlocked);
// Creates folder when missing and writes the table into its Folder.nbx;
// false on failure (reported once), or at once when saveBlocked.
bool SaveTable(const TDataPacketTable& table, const std::string& folder, bool saveBlocked);
// The hooks' time, or the system clock's.
TDateTime Now(const TStoreHooks& hooks);
// The hooks' cipher key, or the setting.
std::string CipherKey(const TStoreHooks& hooks);
// The header of an enciphered stored body, read from its start only; false
// when the body is not a readable regular file.
bool ReadStoredHeader(const std::string& path, const std::string& key,
                      xqvMessage::TMessageHeader& header);

// A field's value of the wanted kind, or fallback.
template <typename T>
T Get(const TRecord& row, int field, T fallback) {
    if (field < 0) return fallback;
    if (const T* v = std::get_if<T>(&row[static_cast<size_t>(field)])) return *v;
    return fallback;
}

}  // namespace detail

}  // namespace xqvXMLStorage
