/*
 * Keeps the white list or the black list as an in-memory TDataPacketTable of address, time stamp
 * and hit-count rows, mirrored to disk by a TTableStore keyed on the address field. Every change
 * edits the table first, then collects the changed rows in a TJournalBatch and commits that batch,
 * so a batch of adds or removes becomes one write. Addresses are normalised by Admit and
 * StoredAddress before each lookup and compared through AddressesMatch, while AddressKey gives the
 * store an upper-cased key of its own. The constructor builds the table and the store before it
 * optionally opens them, and CheckSize posts a notice through the hooks when the black list grows
 * large.
 */
#include "core/xqvXMLStorage/AddressList.h"

#include <iterator>

#include "core/xqvMessage/xqvMessage.h"
#include "platform/log/ProgramLog.h"
#include "platform/messages/ProgramMessages.h"
#include "platform/text/Ascii.h"

namespace xqvXMLStorage {

using detail::Get;

namespace {

// The list's fields, in the order of TListField: one can never name another's.
enum TListField : int { fAddr, fTimeStamp, fHitCount, kListFieldCount };
// The names are the attribute names written into the packet. The address is required and cut by
// the table to kAddressWidth characters; the time stamp and the hit count have no width.
const TFieldDef kListFields[] = {
    {"ADDR_", TFieldType::String, static_cast<int>(TXMLList::kAddressWidth), true},
    {"TIMESTAMP_", TFieldType::TimeStamp, 0, false},
    {"HIT_COUNT_", TFieldType::Integer, 0, false},
};
// The assertion ties the array to the enum, so a field added to only one of them fails to compile.
static_assert(std::size(kListFields) == kListFieldCount);

// The parsed address as the table would store it, so that comparisons and
// stored rows agree. It is never cut: a cut address would match every
// address that starts the same way.
std::string StoredAddress(std::string_view text) { return CleanText(ParseAddress(text)); }

// Characters are counted, not bytes, by the same rule CleanText applies. So "é" counts once though
// it takes two bytes, and each invalid byte counts as one character.
bool FitsAddressField(std::string_view address) {
    return CharCount(address) <= TXMLList::kAddressWidth;
}

// Addresses are one when equal after upper-casing a-z (AddressesMatch).
std::string AddressKey(const TValue& value) {
    // A value that is not a string, such as an empty address, gives an empty key.
    const auto* addr = std::get_if<std::string>(&value);
    if (addr == nullptr) return {};
    std::string key = *addr;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

}  // namespace

std::vector<TFieldDef> TXMLList::DefineFields() {
    return {std::begin(kListFields), std::end(kListFields)};
}

TLoadResult TXMLList::ReadStored(const std::string& folder, TDataPacketTable& table) {
    return ReadStoredTable(table, folder, fAddr, &AddressKey);
}

// store_ is given table_ and folder_, which are declared before it and are therefore built first.
TXMLList::TXMLList(uint8_t kind, std::string dataFolder, TStoreHooks hooks, TOpening opening)
    : kind_(kind),
      folder_(std::move(dataFolder) + (kind == kBlackList ? "/FLQNDF/FLQNBLF" : "/FLQNDF/FLQNWLF")),
      hooks_(std::move(hooks)),
      table_(DefineFields()),
      store_(table_, folder_, fAddr, &AddressKey) {
    // With TOpening::Later the list stays unopened, and Open must run before any method that
    // touches the rows.
    if (opening == TOpening::Now) Open();
}

TXMLList::~TXMLList() { store_.Close(); }

void TXMLList::Open() { store_.Open(Now()); }

std::string TXMLList::GetFolder() const { return folder_; }
std::string TXMLList::GetFileName() const { return folder_ + "/" + kRecordFileName; }

bool TXMLList::Save() { return store_.Save(); }

bool TXMLList::Flush() { return store_.Sync(); }

TDateTime TXMLList::Now() const { return detail::Now(hooks_); }

// The search is a linear scan, so each lookup costs one pass over the list, and AddAddresses of n
// texts into m rows is about n times m comparisons. An empty text never matches.
std::optional<size_t> TXMLList::FindRow(std::string_view parsed) const {
    if (parsed.empty()) return std::nullopt;
    for (size_t i = 0; i < table_.RowCount(); ++i) {
        const auto* addr = std::get_if<std::string>(&table_.Row(i)[fAddr]);
        if (addr != nullptr && AddressesMatch(*addr, parsed)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> TXMLList::Admit(std::string_view address) const {
    // Trimming comes before parsing, so surrounding blanks and control characters cannot end up in
    // the stored address. An address that is too long is refused rather than cut.
    std::string parsed = StoredAddress(platform::text::TrimBlanksAndControls(address));
    if (parsed.empty() || !FitsAddressField(parsed)) return std::nullopt;
    return parsed;
}

void TXMLList::AppendAddress(const std::string& parsed, TJournalBatch& batch) {
    // The row goes into the table at once, so a later FindRow in the same batch already sees it.
    // It starts with the current time and a hit count of 0.
    const size_t row = table_.Append();
    table_.Set(row, fAddr, parsed);
    table_.Set(row, fTimeStamp, Now());
    table_.Set(row, fHitCount, int32_t{0});
    batch.Put(table_.Row(row));
}

bool TXMLList::AddAddress(std::string_view address) {
    const auto parsed = Admit(address);
    if (!parsed) return false;
    // An address that is already listed writes nothing but still returns true and still runs
    // CheckSize.
    if (!FindRow(*parsed)) {
        TJournalBatch batch;
        AppendAddress(*parsed, batch);
        store_.Commit(batch);
    }
    CheckSize();
    return true;
}

size_t TXMLList::AddAddresses(const std::vector<std::string>& addresses) {
    size_t added = 0;
    // any records whether some text was admitted at all, so CheckSize runs even when every
    // admitted address was already listed.
    bool any = false;
    TJournalBatch batch;
    for (const std::string& address : addresses) {
        const auto parsed = Admit(address);
        if (!parsed) continue;
        any = true;
        if (FindRow(*parsed)) continue;
        AppendAddress(*parsed, batch);
        ++added;
    }
    if (added > 0) store_.Commit(batch);
    if (any) CheckSize();
    return added;
}

bool TXMLList::AddAddressText(std::string_view text) { return AddAddress(text); }

bool TXMLList::DeleteMatch(std::string_view address, TJournalBatch& batch) {
    const auto row = FindRow(StoredAddress(platform::text::TrimBlanksAndControls(address)));
    if (!row) return false;
    // The stored address is taken for the removal record before the row is erased from the table.
    batch.Remove(fAddr, table_.Row(*row)[fAddr], kListFieldCount);
    table_.Delete(*row);
    return true;
}

void TXMLList::RemoveAddress(std::string_view address) {
    TJournalBatch batch;
    if (DeleteMatch(address, batch)) store_.Commit(batch);
}

size_t TXMLList::RemoveAddresses(const std::vector<std::string>& addresses) {
    size_t removed = 0;
    TJournalBatch batch;
    for (const std::string& address : addresses) {
        // The same address given twice deletes one row, because the second lookup no longer finds
        // it.
        if (DeleteMatch(address, batch)) ++removed;
    }
    if (removed > 0) store_.Commit(batch);
    return removed;
}

bool TXMLList::ReplaceAddress(std::string_view oldAddress, std::string_view newAddress) {
    // The old text is removed first, so replacing an address with itself leaves it listed. The
    // result does not show whether either step changed anything.
    RemoveAddress(oldAddress);
    AddAddress(newAddress);
    return true;
}

bool TXMLList::MatchAddress(std::string_view sender) {
    const auto row = FindRow(StoredAddress(sender));
    if (!row) return false;
    // A row without a stored count reads as 0.
    const int32_t hits = Get<int32_t>(table_.Row(*row), fHitCount, 0);
    table_.Set(*row, fTimeStamp, Now());
    // The count stops at INT32_MAX instead of wrapping to a negative number.
    table_.Set(*row, fHitCount, hits < INT32_MAX ? hits + 1 : hits);
    TJournalBatch batch;
    batch.Put(table_.Row(*row));
    store_.Commit(batch, false);
    return true;
}

void TXMLList::AddFromMessageFile(const std::string& path, bool replyTo, TXMLList* other) {
    try {
        const std::string key = detail::CipherKey(hooks_);
        xqvMessage::TMessageHeader header;
        if (detail::ReadStoredHeader(path, key, header)) {
            std::vector<std::string> addresses{header.FromAddress};
            if (replyTo)
                addresses.insert(addresses.end(), header.ReplyTo.begin(), header.ReplyTo.end());
            for (const std::string& address : addresses) {
                // An address is taken off the other list only when this list accepted it, and
                // never when other is this same list.
                if (AddAddress(address) && other != nullptr && other != this)
                    other->RemoveAddress(address);
            }
        }
    } catch (...) {
        // An exception ends the loop. Addresses already added stay, and CheckSize still runs
        // below.
        platform::log::LogCurrentException("xqvXMLStorage", "TXMLList::AddFromMessageFile");
        // A body that cannot be read adds nothing more; what was added stays.
    }
    CheckSize();
}

void TXMLList::CheckSize() {
    // The check runs on every call once the black list has 800 rows, not only when the count first
    // crosses that mark. Without the hook, nothing is sent.
    if (kind_ == kBlackList && table_.RowCount() >= kBlacklistNoticeCount &&
        hooks_.DispatchProgramMessage)
        hooks_.DispatchProgramMessage(platform::messages::WM_BLACKLIST_FULL);
}

std::vector<TAddressRow> TXMLList::GetRows() const {
    std::vector<TAddressRow> rows;
    rows.reserve(table_.RowCount());
    for (const TRecord& r : table_.Rows()) {
        // Rows come in table order; a missing value reads as an empty address, a default time or 0
        // hits.
        rows.push_back({Get<std::string>(r, fAddr, {}), Get<TDateTime>(r, fTimeStamp, {}),
                        Get<int32_t>(r, fHitCount, 0)});
    }
    return rows;
}

std::optional<TAddressRow> TXMLList::Find(std::string_view address) const {
    const auto row = FindRow(StoredAddress(platform::text::TrimBlanksAndControls(address)));
    if (!row) return std::nullopt;
    // The index from FindRow is valid for GetRows because both follow table order, but every row
    // is converted just to return one.
    return GetRows()[*row];
}

}  // namespace xqvXMLStorage
