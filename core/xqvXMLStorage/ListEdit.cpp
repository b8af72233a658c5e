/*
 * Turns typed text into a storable list address and applies a user's add or change to one list,
 * keeping that address off the other. CheckChange works out a change's outcome without touching
 * the list. ChangeInList acts only when that outcome is Added.
 */
#include "core/xqvXMLStorage/ListEdit.h"

#include "core/xqvXMLStorage/AddressList.h"
#include "platform/text/Ascii.h"

namespace xqvXMLStorage {

namespace {

// True only when other held the address. The Find first is what lets the caller set TakenOffOther.
bool TakeOff(TXMLList& other, const std::string& address) {
    if (!other.Find(address)) return false;
    other.RemoveAddress(address);
    return true;
}

}  // namespace

std::string UsableAddress(const TXMLList& list, std::string_view text) {
    const auto address = list.AddressToStore(text);
    if (!address) return {};
    const size_t at = address->find('@');
    // Refuses an at sign that is missing, first or last. For example, "a@" has at = 1 and size 2,
    // so at + 1 == size and the result is empty.
    if (at == 0 || at == std::string::npos || at + 1 == address->size()) return {};
    return *address;
}

TListEditResult AddToList(TXMLList& list, TXMLList& other, std::string_view text) {
    TListEditResult result;
    result.Address = UsableAddress(list, text);
    if (result.Address.empty()) return result;
    // The outcome is read before AddAddress, which runs either way, as does TakeOff.
    result.Outcome =
        list.Find(result.Address) ? TListEditOutcome::AlreadyListed : TListEditOutcome::Added;
    list.AddAddress(result.Address);
    result.TakenOffOther = TakeOff(other, result.Address);
    return result;
}

TListEditResult CheckChange(const TXMLList& list, std::string_view oldAddress,
                            std::string_view text) {
    TListEditResult result;
    result.Address = UsableAddress(list, text);
    if (result.Address.empty()) return result;
    const auto old = list.Find(oldAddress);
    // The old row already holds exactly this text, so nothing is done.
    if (old && old->Addr == result.Address) {
        result.Outcome = TListEditOutcome::Unchanged;
        return result;
    }
    // The same address in another letter case is this row, and may be retyped.
    const auto held = list.Find(result.Address);
    // Both rows must be found, with stored addresses equal ignoring case. The edit then counts as
    // Added rather than AlreadyListed.
    const bool sameRow = old && held && platform::text::EqualsNoCase(old->Addr, held->Addr);
    result.Outcome = held && !sameRow ? TListEditOutcome::AlreadyListed : TListEditOutcome::Added;
    return result;
}

TListEditResult ChangeInList(TXMLList& list, TXMLList& other, std::string_view oldAddress,
                             std::string_view text) {
    TListEditResult result = CheckChange(list, oldAddress, text);
    // Refused, Unchanged and AlreadyListed come back exactly as CheckChange found them.
    if (result.Outcome != TListEditOutcome::Added) return result;
    list.ReplaceAddress(oldAddress, result.Address);
    result.TakenOffOther = TakeOff(other, result.Address);
    return result;
}

}  // namespace xqvXMLStorage
