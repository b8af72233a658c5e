// The session's message table: the mailbox as the client sees it. The
// server's messages come first, in the order of the session's first listing,
// then the account's messages released from the quarantine. Each entry keeps
// the server's own number, so a client's number names the same message for
// the whole session whatever is deleted; LIST, STAT, UIDL, DELE, TOP and RETR
// all go through it. No I/O: the listener reads the server's answers line by
// line, hands each in, and sends what the table makes of them as it goes.
//
// A mailbox may list millions of messages, so the table holds no text of the
// server's: a server entry is its number and size (8 bytes), the client's
// number of each server number is a 4-byte slot of a vector indexed by that
// number, a deletion is a bit, and only the released entries keep their
// stored file name. About 12 bytes a message in all; a later listing adds 4
// bytes a message while it is read.
//
// Threads: the session thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xqvMessage/MessageData.h"

namespace xqvListener {

using xqvMessage::TMessageData;
using xqvMessage::TMsgArray;

// The most server entries a table holds, and the largest server number it
// takes: a listing beyond it is refused (the listener answers -ERR and ends
// the session) instead of growing the program by hundreds of megabytes.
inline constexpr uint32_t kMaxListedMessages = 10'000'000;

// Messages larger than SizeLimit are relayed unexamined when DontScan is set.
struct TScanLimit {
    bool DontScan = false;
    uint64_t SizeLimit = 0;
};

class TMessageTable {
  public:
    // bound: the most server entries, and the largest server number, it takes.
    explicit TMessageTable(uint32_t bound = kMaxListedMessages) : bound_(bound) {}

    // Empty, not yet filled, and its memory given back.
    void Clear();
    // Filling, as the server's listing comes: BeginFill empties the table,
    // each line of the listing adds its entry in the listing's order, and
    // FinishFill appends the released entries and makes the table filled.
    void BeginFill(TScanLimit limit);
    // False, adding nothing, when the entry would take the table beyond its
    // bound: the listing cannot be held.
    bool AddServerEntry(uint32_t serverNumber, uint32_t size);
    void FinishFill(TMsgArray released);
    bool Filled() const { return filled_; }
    size_t Size() const { return servers_.size() + released_.size(); }

    // The entry a client's number names; null for any number the table does
    // not hold (0, negative, beyond its end, not a number). Deleted ones too.
    // What it points to stays as it is until the next call.
    const TMessageData* Entry(std::string_view clientNumber) const;
    // The client's number (1-based position) of an entry Entry gave.
    size_t ClientNumber(const TMessageData& entry) const;
    // The client's number of the server's message number; 0 when none.
    size_t ClientNumberOfServer(uint32_t serverNumber) const;
    bool IsDeleted(const TMessageData& entry) const;

    // The client deleted the entry (a server entry: the server took its DELE).
    void Deleted(const TMessageData& entry);
    // The server took a DELE of its message number (purge, or its repetition).
    void DeletedOnServer(uint32_t serverNumber);
    // The purge of black-listed mail deleted the server's message number.
    void Purged(uint32_t serverNumber);
    // A DELE reached the server in this session, so its numbering has gaps.
    bool ServerHasGaps() const { return serverGaps_; }
    // The server took RSET: every deletion of the session is undone. The
    // purge's deletions, which the server undid too, are returned to be made
    // again (DeletedOnServer for each the server takes).
    std::vector<uint32_t> Restore();

    // A later listing of the server's, read line by line: which of the
    // table's server entries it still lists, and at what size.
    class TServerListing {
      public:
        explicit TServerListing(const TMessageTable& table);
        // One line of the listing; a number the table does not hold is left out.
        void Listed(uint32_t serverNumber, uint32_t size);

      private:
        friend class TMessageTable;
        static constexpr uint32_t kUnlisted = UINT32_MAX;
        const TMessageTable& table_;
        std::vector<uint32_t> sizes_;  // by position of the server entry
    };
    // LIST: hands line the status line "+OK <count> <octets>" (the entries
    // left, the server's octets only), then "<client number> <size>" for each
    // entry left, released ones after the server's, one by one as they are
    // made. Which server entries are left, and their sizes, current says;
    // null: the listing that filled the table, which lists them all.
    void List(const TServerListing* current,
              const std::function<void(const std::string&)>& line) const;
    // The released entries not deleted: their count and octets (STAT).
    struct TCount {
        int64_t Messages = 0;
        uint64_t Octets = 0;
    };
    TCount ReleasedLeft() const;
    // The entries not deleted, released ones included.
    size_t EntriesLeft() const;
    // A server UIDL line with the client's number in place of the server's;
    // none for a message the table does not hold (not the client's to see).
    // Before the table is filled the line stays as it is.
    std::optional<std::string> ClientUidlLine(std::string_view serverLine) const;
    // "<client number> <file name>" for each released entry not deleted.
    std::vector<std::string> ReleasedUidlLines() const;
    // The server numbers of the server's entries not deleted (the purge).
    std::vector<uint32_t> ServerNumbersLeft() const;
    // The sizes of all entries (the progress of a RETR).
    uint64_t TotalSize() const { return totalSize_; }

  private:
    struct TServerEntry {
        uint32_t Number;
        uint32_t Size;
    };
    // The position of the entry a client's number names; none when there is none.
    std::optional<size_t> Position(const TMessageData& entry) const;

    uint32_t bound_;
    TScanLimit limit_;
    std::vector<TServerEntry> servers_;
    TMsgArray released_;
    // The client's number of each server entry by the server's own number; 0: none.
    std::vector<uint32_t> clientNumberOfServer_;
    std::vector<bool> deleted_;  // by position
    std::vector<uint32_t> purged_;
    uint64_t totalSize_ = 0;
    bool filled_ = false;
    bool serverGaps_ = false;
    // What Entry gave last, and its position.
    mutable TMessageData entry_;
    mutable size_t entryPosition_ = 0;
};

}  // namespace xqvListener
