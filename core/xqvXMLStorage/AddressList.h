// An address list of quillon: the white list or the black list. Each keeps
// its table in "Folder.nbx" in its own folder below the data folder's
// "FLQNDF" (see Store.h for how tables are opened and saved). Addresses are
// kept once each, compared ignoring the case of a-z only.
//
// Threads: a list belongs to the main thread; session threads reach it
// through the main-thread dispatcher.
//
// Ownership: the options store owns the two lists; a message folder borrows
// them (TFolderHooks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xqvXMLStorage/DataPacket.h"
#include "core/xqvXMLStorage/Store.h"

namespace xqvXMLStorage {

struct TAddressRow {
    std::string Addr;
    TDateTime TimeStamp;  // added, then the time of the latest match
    int32_t HitCount = 0;
};

class TXMLList {
  public:
    static constexpr uint8_t kWhiteList = 0;
    static constexpr uint8_t kBlackList = 1;
    // The black list's size notice (1329) starts at this many addresses.
    static constexpr size_t kBlacklistNoticeCount = 800;
    // Longest address text taken.
    static constexpr size_t kAddressWidth = 255;

    // dataFolder: the program's data folder (GetDataFolder()); the list lives
    // in dataFolder + "/FLQNDF/FLQNWLF" (white) or "/FLQNDF/FLQNBLF" (black).
    // Opens the list (writes nothing), unless opening is Later.
    TXMLList(uint8_t kind, std::string dataFolder, TStoreHooks hooks = {},
             TOpening opening = TOpening::Now);
    // Closes the list (TTableStore::Close: hit counts and time stamps of
    // matches are on disk, folded into Folder.nbx only when the change
    // record has grown large). A list that was never opened writes nothing.
    ~TXMLList();
    // Reads the list; calls no hook but Now. Nothing once open; every other
    // method but the names of the files needs the list open.
    void Open();
    TXMLList(const TXMLList&) = delete;
    TXMLList& operator=(const TXMLList&) = delete;

    static std::vector<TFieldDef> DefineFields();
    // The rows stored in folder (a GetFolder()), as the next opening reads
    // them; writes nothing (ReadStoredTable).
    static TLoadResult ReadStored(const std::string& folder, TDataPacketTable& table);

    uint8_t Kind() const { return kind_; }
    std::string GetFolder() const;
    std::string GetFileName() const;
    // Creates the folder when missing and writes the whole list; false on failure.
    bool Save();
    // Flushes the recorded hits of MatchAddress to the disk (once per
    // session, not once per message); true when none was waiting.
    bool Flush();
    // The list's files (tests and benchmarks).
    TTableStore& Storage() { return store_; }

    // Trims blanks and control characters, keeps the address part, and adds it
    // unless it is empty or already listed; then CheckSize. An address longer
    // than the field (255 characters) is refused, never cut: a cut address
    // would match every sender whose address starts the same way. True when
    // the address is listed afterwards; false for an empty or refused one
    // (no CheckSize then).
    bool AddAddress(std::string_view address);
    // AddAddress of each, with one save and one CheckSize for the whole batch
    // (none when nothing was added, or nothing but empty and refused texts
    // was given). The number of addresses added.
    size_t AddAddresses(const std::vector<std::string>& addresses);
    // AddAddress of a whole From-style text (the address part of a long text
    // is not cut off either).
    bool AddAddressText(std::string_view text);
    // Deletes the first matching row and saves; nothing when none matches.
    void RemoveAddress(std::string_view address);
    // RemoveAddress of each, with one save for the whole batch (none when
    // nothing matched). The number of rows deleted.
    size_t RemoveAddresses(const std::vector<std::string>& addresses);
    // RemoveAddress of the old text, then AddAddress of the new one; true.
    bool ReplaceAddress(std::string_view oldAddress, std::string_view newAddress);
    // True when the sender's address is listed; counts the hit on that row.
    // The hit is recorded on disk at once, so a killed process keeps it, and
    // flushed with the next change or Flush.
    bool MatchAddress(std::string_view sender);
    // Adds the From address (and with replyTo every Reply-To address) of an
    // enciphered stored message; then CheckSize, also when the file is missing.
    // Each address read is also taken off other when given (the other list:
    // the black list outranks the white list, so a sender on both would keep
    // the old verdict).
    void AddFromMessageFile(const std::string& path, bool replyTo, TXMLList* other = nullptr);
    // Black list of 800 rows or more: message 1329.
    void CheckSize();

    // Address imports (AddressImport.h): the Windows address book that the
    // registry names, and one address book file. Each adds what it finds in
    // one batch and gives the number of addresses added; a missing value or
    // file adds nothing.
    size_t ImportWAB();
    size_t ScanWABFile(const std::string& path);

    // The address a text would be stored as: trimmed, its address part, not
    // empty and not longer than the field; nothing otherwise.
    std::optional<std::string> AddressToStore(std::string_view text) const { return Admit(text); }

    size_t Count() const { return table_.RowCount(); }
    std::vector<TAddressRow> GetRows() const;
    std::optional<TAddressRow> Find(std::string_view address) const;

  private:
    std::optional<size_t> FindRow(std::string_view parsed) const;
    // The address as it would be stored; nothing when empty or too long.
    std::optional<std::string> Admit(std::string_view address) const;
    void AppendAddress(const std::string& parsed, TJournalBatch& batch);
    // Deletes the first row that matches and adds its removal to batch.
    bool DeleteMatch(std::string_view address, TJournalBatch& batch);
    TDateTime Now() const;

    uint8_t kind_;
    std::string folder_;
    TStoreHooks hooks_;
    TDataPacketTable table_;
    TTableStore store_;
};

}  // namespace xqvXMLStorage
