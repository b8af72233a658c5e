// The change record of a store's table, beside its Folder.nbx: rows put
// (added or changed, whole) and rows removed (by key), appended as they
// happen, so that a change costs what it writes and not what the table
// holds. Each record is framed with its length and a CRC-32: a record cut
// short or spoiled (a kill or power cut in the middle of a write) ends the
// readable part, and everything from it on is dropped, never half a row.
// Records are idempotent: applying the whole record again over a table that
// already has some of it gives the same table (rows are told apart by their
// key, and a key is kept on one row only), so a fold or a save that was cut
// short before its record was removed is simply done again.
//
// Threads: a journal belongs to the thread of its store; the static
// functions share no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/xqvXMLStorage/DataPacket.h"

namespace xqvXMLStorage {

// A row's key as the journal compares it; empty for a row without one.
using TKeyText = std::string (*)(const TValue& key);

struct TJournalRecord {
    bool Remove = false;
    TRecord Row;  // Remove: only the key, at the key field's place
};

// The records of one commit, in order.
class TJournalBatch {
  public:
    void Put(const TRecord& row);
    void Remove(int keyField, const TValue& key, size_t fieldCount);
    bool Empty() const { return frames_.empty(); }
    const std::string& Frames() const { return frames_; }

  private:
    std::string frames_;
};

class TJournal {
  public:
    TJournal() = default;
    ~TJournal();
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;

    enum class TReadResult { Read, Missing, Unreadable };
    // The records of the journal at path up to the first that is cut short
    // or spoiled; validEnd: the bytes they fill (the header included).
    static TReadResult ReadRecords(const std::string& path, std::vector<TJournalRecord>& records,
                                   uint64_t& validEnd, std::string* error = nullptr);
    // Applies records to table in order; keyField names the field the
    // records' keys are in. Rows whose key an earlier row has already (older
    // files) are dropped first, so each key names one row. An auto-increment
    // key raises the table's counter past it, so a removed id is never given
    // again.
    static void Apply(TDataPacketTable& table, int keyField, TKeyText keyText,
                      const std::vector<TJournalRecord>& records);

    // Opens path for appending, created with its header when missing (and the
    // folder synced), cut back to validEnd when longer. False on failure.
    bool Open(const std::string& path, uint64_t validEnd, std::string* error = nullptr);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    // Appends the batch in one write, then flushes it to the disk when sync.
    // A write that fails is cut off again, so the file holds whole records only.
    bool Append(const TJournalBatch& batch, bool sync, std::string* error = nullptr);
    // Flushes what Append left unsynced; true when nothing was waiting.
    bool Sync(std::string* error = nullptr);
    uint64_t Size() const { return size_; }
    bool Unsynced() const { return unsynced_; }

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
    bool unsynced_ = false;
};

namespace detail {

// Test seam: called with the name of each step of a commit or a fold
// ("journal-half-written", "journal-written", "journal-synced",
// "fold-rotated", "fold-written", "fold-done", "save-written") and of a
// store's opening ("table-read": its files read), so a test can end the
// process exactly there or look at what else has happened. Null: no calls.
using TStepHook = void (*)(std::string_view step);
void SetStepHook(TStepHook hook);
void Step(std::string_view step);

}  // namespace detail

}  // namespace xqvXMLStorage
