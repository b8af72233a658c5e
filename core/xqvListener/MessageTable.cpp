/*
 * Keeps one session's numbering of messages: the server entries in listing order, then the
 * released rows, with client number i+1 naming position i. clientNumberOfServer_ maps a server
 * number to its client number (0: none), deleted_ holds one flag per position, and purged_ holds
 * the server numbers the purge deleted. A fill runs BeginFill, then AddServerEntry for each listed
 * line, then FinishFill, which sizes deleted_. Until then every deletion check finds nothing.
 */
#include "core/xqvListener/MessageTable.h"

#include <algorithm>

#include "core/xqvListener/Pop3Text.h"

namespace xqvListener {

namespace {

std::string Num(uint64_t n) { return std::to_string(n); }

// Empties v and gives its memory back (v = {} would keep it).
template <class T>
void Release(T& v) {
    T().swap(v);
}

}  // namespace

void TMessageTable::Clear() {
    // Unlike BeginFill, Clear also forgets the purge's deletions and the gaps flag.
    BeginFill({});
    Release(purged_);
    serverGaps_ = false;
    entry_ = {};
}

void TMessageTable::BeginFill(TScanLimit limit) {
    // The session's deletions so far (the purge's) stay known.
    limit_ = limit;
    Release(servers_);
    Release(released_);
    Release(clientNumberOfServer_);
    Release(deleted_);
    totalSize_ = 0;
    filled_ = false;
}

bool TMessageTable::AddServerEntry(uint32_t serverNumber, uint32_t size) {
    // The bound limits the largest number as well as the count, because the map below is sized by
    // server number. With a bound of 1000, number 1001 is refused even as the first entry.
    if (servers_.size() >= bound_ || serverNumber > bound_) return false;
    if (serverNumber >= clientNumberOfServer_.size()) {
        clientNumberOfServer_.resize(size_t{serverNumber} + 1, 0);
    }
    servers_.push_back({serverNumber, size});
    // A number listed twice names its first entry.
    uint32_t& client = clientNumberOfServer_[serverNumber];
    // After the push, the entry's position is size-1, so its client number is size. A second line
    // with the same number keeps the first mapping.
    if (client == 0) client = static_cast<uint32_t>(servers_.size());
    totalSize_ += size;
    return true;
}

void TMessageTable::FinishFill(TMsgArray released) {
    released_ = std::move(released);
    for (size_t k = 0; k < released_.size(); ++k) {
        TMessageData& e = released_[k];
        // Released rows are numbered after the server entries. With 3 server entries, the first
        // released row gets 4, and that Number is its client number.
        e.Number = static_cast<uint32_t>(servers_.size() + k + 1);
        e.Examine = false;
        e.Released = true;
        totalSize_ += e.Size;
    }
    deleted_.assign(Size(), false);
    filled_ = true;
}

const TMessageData* TMessageTable::Entry(std::string_view clientNumber) const {
    const auto n = ParseWhole(clientNumber);
    // "0", a non-number, or anything past the last row gives null. "3" with 2 server entries and 1
    // released row gives that released row.
    if (!n || *n < 1 || static_cast<uint64_t>(*n) > Size()) return nullptr;
    const auto i = static_cast<size_t>(*n - 1);
    if (i < servers_.size()) {
        const TServerEntry& s = servers_[i];
        // entry_ is a single cache, so the next Entry call overwrites what this pointer shows. A
        // caller that keeps the entry must copy it.
        entry_ = TMessageData{};
        entry_.Size = s.Size;
        entry_.Number = s.Number;
        // The entry is examined unless scanning is switched off and the size is over the limit.
        entry_.Examine = !limit_.DontScan || s.Size <= limit_.SizeLimit;
        entry_.Released = false;
    } else {
        entry_ = released_[i - servers_.size()];
    }
    entryPosition_ = i;
    return &entry_;
}

std::optional<size_t> TMessageTable::Position(const TMessageData& entry) const {
    // The pointer to the cache gives its position directly, without going through the number.
    if (&entry == &entry_) return entryPosition_;
    // A copy: a released entry's number is its client's number.
    const size_t n = entry.Released ? entry.Number : ClientNumberOfServer(entry.Number);
    if (n == 0 || n > Size()) return std::nullopt;
    return n - 1;
}

size_t TMessageTable::ClientNumber(const TMessageData& entry) const {
    const auto i = Position(entry);
    return i ? *i + 1 : 0;
}

size_t TMessageTable::ClientNumberOfServer(uint32_t serverNumber) const {
    return serverNumber < clientNumberOfServer_.size() ? clientNumberOfServer_[serverNumber] : 0;
}

bool TMessageTable::IsDeleted(const TMessageData& entry) const {
    const auto i = Position(entry);
    return i && *i < deleted_.size() && deleted_[*i];
}

void TMessageTable::Deleted(const TMessageData& entry) {
    const auto i = Position(entry);
    if (i && *i < deleted_.size()) deleted_[*i] = true;
    // Deleting a released row leaves the server's numbering unchanged, so only a server entry
    // marks gaps.
    if (!entry.Released) serverGaps_ = true;
}

void TMessageTable::DeletedOnServer(uint32_t serverNumber) {
    serverGaps_ = true;
    const size_t n = ClientNumberOfServer(serverNumber);
    if (n != 0 && n <= deleted_.size()) deleted_[n - 1] = true;
}

void TMessageTable::Purged(uint32_t serverNumber) {
    purged_.push_back(serverNumber);
    DeletedOnServer(serverNumber);
}

std::vector<uint32_t> TMessageTable::Restore() {
    // Every flag is cleared, including the released rows' acknowledged deletions. The purge list
    // is returned unchanged so its messages can be deleted again.
    deleted_.assign(Size(), false);
    serverGaps_ = false;
    return purged_;
}

TMessageTable::TServerListing::TServerListing(const TMessageTable& table)
    : table_(table), sizes_(table.servers_.size(), kUnlisted) {}

void TMessageTable::TServerListing::Listed(uint32_t serverNumber, uint32_t size) {
    const size_t n = table_.ClientNumberOfServer(serverNumber);
    // A number listed twice keeps its first size.
    if (n != 0 && n <= sizes_.size() && sizes_[n - 1] == kUnlisted) {
        // The clamp keeps a listed size from ever equalling the kUnlisted marker.
        sizes_[n - 1] = std::min(size, kUnlisted - 1);
    }
}

void TMessageTable::List(const TServerListing* current,
                         const std::function<void(const std::string&)>& line) const {
    // A position beyond deleted_ counts as gone, so before FinishFill nothing is listed.
    auto left = [&](size_t i) { return i < deleted_.size() && !deleted_[i]; };
    // The size at which the server lists server entry i; kUnlisted when it does not.
    auto listedSize = [&](size_t i) {
        if (!current) return servers_[i].Size;
        return i < current->sizes_.size() ? current->sizes_[i] : TServerListing::kUnlisted;
    };
    // The totals are counted in a first pass because the status line must go out before any entry
    // line. Released rows add to the count but not to the octets.
    size_t count = 0;
    uint64_t octets = 0;
    for (size_t i = 0; i < servers_.size(); ++i) {
        const uint32_t size = listedSize(i);
        if (!left(i) || size == TServerListing::kUnlisted) continue;
        ++count;
        octets += size;
    }
    for (size_t i = servers_.size(); i < Size(); ++i) count += left(i) ? 1 : 0;
    line("+OK " + Num(count) + " " + Num(octets));
    for (size_t i = 0; i < servers_.size(); ++i) {
        const uint32_t size = listedSize(i);
        if (left(i) && size != TServerListing::kUnlisted) line(Num(i + 1) + " " + Num(size));
    }
    for (size_t i = servers_.size(); i < Size(); ++i) {
        if (left(i)) line(Num(i + 1) + " " + Num(released_[i - servers_.size()].Size));
    }
}

TMessageTable::TCount TMessageTable::ReleasedLeft() const {
    TCount count;
    for (size_t k = 0; k < released_.size(); ++k) {
        const size_t i = servers_.size() + k;
        if (i < deleted_.size() && deleted_[i]) continue;
        ++count.Messages;
        count.Octets += released_[k].Size;
    }
    return count;
}

size_t TMessageTable::EntriesLeft() const {
    return static_cast<size_t>(std::count(deleted_.begin(), deleted_.end(), false));
}

std::optional<std::string> TMessageTable::ClientUidlLine(std::string_view serverLine) const {
    const auto number = ParseMessageNumber(LineField(serverLine, 0));
    // Before the fill, or on a line without a number, the line passes unchanged. After it, "5 abc"
    // with server 5 mapped to client 3 becomes "3 abc".
    if (!filled_ || !number) return std::string(serverLine);
    const size_t n = ClientNumberOfServer(*number);
    // A server number outside the table gives no line, so the caller drops it.
    if (n == 0) return std::nullopt;
    return Num(n) + " " + std::string(AfterFirstField(serverLine));
}

std::vector<std::string> TMessageTable::ReleasedUidlLines() const {
    std::vector<std::string> lines;
    for (size_t k = 0; k < released_.size(); ++k) {
        const size_t i = servers_.size() + k;
        if (i < deleted_.size() && deleted_[i]) continue;
        lines.push_back(Num(i + 1) + " " + released_[k].FileName);
    }
    return lines;
}

std::vector<uint32_t> TMessageTable::ServerNumbersLeft() const {
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < servers_.size(); ++i) {
        // Before FinishFill, deleted_ is empty, so every server entry counts as left.
        if (i >= deleted_.size() || !deleted_[i]) numbers.push_back(servers_[i].Number);
    }
    return numbers;
}

}  // namespace xqvListener
