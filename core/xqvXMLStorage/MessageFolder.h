// A message folder of quillon: the quarantine or the delivery log. Each keeps
// its table in "Folder.nbx" in its own folder below the data folder's
// "FLQNDF" (see Store.h for how tables are opened and saved), and every
// message body, enciphered, in a "Contents" subfolder.
//
// Threads: a folder belongs to the main thread; session threads reach it
// through the main-thread dispatcher, and prepare large bodies themselves
// (PrepareBody). Opening adds up the bodies' bytes on a thread of its own,
// which reads only the file system. Rows are handed out as plain values
// (snapshots).
//
// Ownership: the options store owns the two folders. A message folder borrows
// the two lists (for whitelisting and blacklisting senders); they must outlive
// it or be detached first. The stores know nothing of the options store: what
// they need from it comes in as hooks (TStoreHooks, TFolderHooks).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/xqvMessage/MessageData.h"
#include "core/xqvXMLStorage/AddressList.h"
#include "core/xqvXMLStorage/DataPacket.h"
#include "core/xqvXMLStorage/Store.h"

namespace xqvXMLStorage {

using xqvMessage::TMessageData;
using xqvMessage::TMsgArray;

inline constexpr const char* kContentsFolderName = "Contents";

// The age purge of a message folder, read when the purge runs: at the
// folder's opening, then at the first add after an hour has passed.
struct TAgeLimit {
    bool Enabled = false;
    int32_t MaxDays = 30;
};

struct TFolderHooks : TStoreHooks {
    // Quarantine: a message was added (the tray's new-mail notice).
    std::function<void()> NewQuarantineItem;
    // No purge when empty.
    std::function<TAgeLimit()> AgeLimit;
    // Borrowed, optional: the lists that releases and deletions add senders to.
    TXMLList* WhiteList = nullptr;
    TXMLList* BlackList = nullptr;
};

struct TFolderRow {
    int32_t Id = 0;  // AUTOINC
    std::string From;
    std::string AccountId;
    std::string To;
    std::string Subject;
    TDateTime Date;
    bool HasDate = false;  // DATE_FIELD_ holds a date (Date is 0 otherwise)
    TDateTime Added;       // DT_FIELD_
    std::string Data;      // DATA_FIELD_ as stored (the body's path when stored)
    std::string Reason;
    bool Delivery = false;
    bool Delete = false;
    bool Deletion = false;
    int32_t MessageSize = 0;
    bool HasBody = false;  // DATA_FIELD_ names a body file name
    // Where the body is looked for: Contents + the file name part of Data.
    std::string BodyPath;
    std::string BodyFileName;

    std::string IdText() const { return std::to_string(Id); }
};

// A message whose body PrepareBody has stored, for AddPreparedMessages.
struct TPreparedMessage {
    std::string From;
    std::string To;
    std::string Subject;
    TDateTime Date;
    std::string BodyPath;
    std::string AccountUID;
    std::string Reason;
};

class TXMLFolder {
  public:
    static constexpr uint8_t kQuarantine = 0;
    static constexpr uint8_t kDeliveryLog = 1;
    // The size notice (1325 or 1326) starts at this many bytes of bodies.
    static constexpr uint64_t kContentsLimit = 41943040;

    // dataFolder: the program's data folder (GetDataFolder()); the folder is
    // dataFolder + "/FLQNDF/FLQNQF" (quarantine) or "/FLQNDF/FLQNDLF" (delivery
    // log). Opens the table, unless opening is Later.
    TXMLFolder(uint8_t kind, std::string dataFolder, TFolderHooks hooks = {},
               TOpening opening = TOpening::Now);
    // Drops the rows that name no body, then closes the table
    // (TTableStore::Close: the change record is folded in only when it has
    // grown large). A folder that was never opened writes nothing.
    ~TXMLFolder();
    // Reads the table and the record of its changes, then looks at Contents
    // once: the rows whose body file is known to be gone (Contents was
    // there, is readable and the file is not in it) are dropped, and a body
    // that no row names (its row was never saved: the
    // program was killed in between) becomes a row again, with From, To and
    // Subject read from the body and its file's time as dates. Then the age
    // purge. Calls no hook but Now, CipherKey and AgeLimit. Nothing once
    // open; every other method but the names of the files needs the folder
    // open.
    void Open();
    TXMLFolder(const TXMLFolder&) = delete;
    TXMLFolder& operator=(const TXMLFolder&) = delete;

    static std::vector<TFieldDef> DefineFields();
    // The rows stored in folder (a GetFolder()), as the next opening reads
    // them; writes nothing (ReadStoredTable).
    static TLoadResult ReadStored(const std::string& folder, TDataPacketTable& table);

    uint8_t Kind() const { return kind_; }
    // Attaches (or with nullptr detaches) the borrowed lists, for an owner
    // that creates the folders before the lists.
    void SetLists(TXMLList* whiteList, TXMLList* blackList);
    std::string GetFolder() const;
    std::string GetContentsFolder() const;
    std::string GetFileName() const;
    // Creates the folder when missing and writes the whole table; false on failure.
    bool Save();
    // The table's files (tests and benchmarks).
    TTableStore& Storage() { return store_; }
    // The bytes of the files in Contents (not recursive): measured when the
    // folder opens (on a thread of its own, waited for here the first time),
    // then kept up to date as bodies come and go, so that an add never walks
    // the stored bodies.
    uint64_t GetContentsSize() const;

    // Appends a row and stores an enciphered copy of the message file when it
    // exists (the caller keeps and deletes the file); records the row on disk
    // (see Store.h); runs the age purge
    // when an hour has passed since the last one, and the size check. reason is kept in the
    // quarantine only. When the folder has no new id left it stores nothing, reports it and throws
    // std::runtime_error (the same for AddPreparedMessage). The age purge
    // skips rows without a readable date and does nothing for a maximum
    // below one day. True when the row and its body are both on disk, flushed.
    bool AddMessage(std::string_view from, std::string_view to, std::string_view subject,
                    TDateTime date, const std::string& messageFile, std::string_view accountUID,
                    std::string_view reason);

    // For bodies too large to copy on the main thread. PrepareBody (any thread)
    // enciphers the message file straight into a new body file in contentsFolder
    // (GetContentsFolder(), keyed with BodyKeyText()), so no plain copy is
    // stored; empty on failure, with nothing left behind. AddPreparedMessage
    // (main thread) is AddMessage adopting that body file instead of copying;
    // Without sync the body is renamed into place whole but not flushed to the
    // disk, for a caller that flushes a whole batch of bodies at once
    // (SyncBodies) before their rows are added.
    // a path outside this folder's Contents gives a row without a body (and
    // false). AddPreparedMessages adds many in one record write and one
    // flush, with one purge and size check for them all (a session's
    // delivery-log copies); true when every row and body is on disk. When the
    // ids run out, the rows added before are kept and it throws.
    static std::string PrepareBody(const std::string& contentsFolder,
                                   const std::string& messageFile, const std::string& keyText,
                                   bool sync = true);
    // Flushes the file system that holds contentsFolder: every body written
    // without sync reaches the disk in one go. False on failure.
    static bool SyncBodies(const std::string& contentsFolder);
    std::string BodyKeyText() const { return CipherKey(); }
    bool AddPreparedMessage(std::string_view from, std::string_view to, std::string_view subject,
                            TDateTime date, const std::string& bodyPath,
                            std::string_view accountUID, std::string_view reason);
    bool AddPreparedMessages(const std::vector<TPreparedMessage>& messages);

    std::optional<TFolderRow> FindByFileName(std::string_view fileName) const;
    std::optional<TFolderRow> FindById(std::string_view id) const;
    // Quarantine only: marks the row released (optionally whitelisting its
    // From address first and taking it off the black list, which would
    // otherwise still catch it) and records it on disk. False for the delivery log or no such row.
    bool ReleaseForDelivery(std::string_view id, bool whitelistSender);
    // Deletes the row and its body (optionally blacklisting its senders first,
    // and taking them off the white list, which the black list outranks);
    // nothing when no row matches. The row goes first: only once its removal
    // is on disk is the body removed, and a record that fails puts the
    // row back with its body kept. True when no such row is left.
    bool DeleteByFileName(std::string_view fileName, bool blacklistSenders);
    bool DeleteById(std::string_view id, bool blacklistSenders);
    // DeleteById of each (no blacklisting) with one record write for them
    // all: the rows go, their removal is put on disk, then the bodies are
    // removed. A record that fails puts every row back and keeps every body.
    // Ids without a row are skipped.
    // True when none of them is left.
    bool DeleteByIds(const std::vector<std::string>& ids);
    // The body path of the account's row with that body file name; empty when none.
    std::string FindPath(std::string_view accountUID, std::string_view fileName) const;
    // Appends the account's released rows to list, numbered after what is in
    // it already; returns the sum of their sizes.
    uint64_t GetDeliveryList(std::string_view accountUID, TMsgArray& list) const;
    // The account's released rows; adds their sizes to total (not reset).
    int CountDeliveries(std::string_view accountUID, uint64_t& total) const;

    size_t Count() const { return table_.RowCount(); }
    std::vector<TFolderRow> GetRows() const;

  private:
    TFolderRow Snapshot(size_t index) const;
    std::optional<size_t> RowById(std::string_view id) const;
    std::optional<size_t> RowByFileName(std::string_view fileName) const;
    bool DeleteRow(size_t index, bool blacklistSenders);
    // Drops the rows that name no body or, with present (the names in
    // Contents), those whose body is not among them; the removals are
    // recorded.
    void DropRowsWithoutBodies(const std::unordered_set<std::string>* present);
    // A body in Contents that no row names.
    struct TOrphan {
        std::string Path;
        std::chrono::system_clock::time_point Stored;
    };
    // What one pass over Contents finds.
    struct TContents {
        bool Whole = false;  // it was there and was read to its end
        std::unordered_set<std::string> Names;
        std::vector<std::string> Measured;  // the files to add up
        std::vector<TOrphan> Orphans;
    };
    // Lists Contents (created when missing).
    TContents ScanContents();
    void AdoptOrphanBodies(std::vector<TOrphan>& orphans);
    // The bytes of the body a row was given; nothing when it has none.
    using TBodyBytes = std::optional<uint64_t>;
    // Appends a row (throws when no id is left) and adds it to batch; true
    // when it has a body.
    bool AppendRow(std::string_view from, std::string_view to, std::string_view subject,
                   TDateTime date, std::string_view accountUID, std::string_view reason,
                   const std::function<TBodyBytes(size_t row)>& storeBody, TJournalBatch& batch);
    // Records the batch, then what follows every add.
    bool CommitAdds(const TJournalBatch& batch);
    bool AddRow(std::string_view from, std::string_view to, std::string_view subject,
                TDateTime date, std::string_view accountUID, std::string_view reason,
                const std::function<TBodyBytes(size_t row)>& storeBody);
    // Records the row's removal; puts it back at index when that fails.
    bool CommitRemovals(std::vector<std::pair<size_t, TRecord>>& taken);
    void PurgeByAge();
    // A stored body's bytes; 0 when it cannot be read.
    static uint64_t BodyBytes(const std::string& path);
    void ForgetBody(const std::string& path);
    TDateTime Now() const;
    std::string CipherKey() const;

    uint8_t kind_;
    std::string folder_;
    TFolderHooks hooks_;
    TDataPacketTable table_;
    TTableStore store_;
    // The bytes of the bodies: those of the opening's measure once it is
    // taken in (Bytes), and those that came and went since.
    mutable uint64_t contentsBytes_ = 0;
    mutable std::future<uint64_t> measuring_;
    // A row may name no body: the close looks for such rows.
    bool bodiless_ = false;
    uint64_t& Bytes() const;
    std::optional<TDateTime> lastPurge_;
};

}  // namespace xqvXMLStorage
