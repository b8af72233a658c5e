// The user's own edits of the two address lists, as the Whitelist and
// Blacklist pages make them: one address added, or one listed address
// changed. An address is kept on one list at most: adding it to one list
// takes it off the other (the black list would otherwise outrank a white-list
// entry, and a white-list entry would hide a black-list one from the user).
//
// Threads: main thread, like the lists.
#pragma once

#include <string>
#include <string_view>

namespace xqvXMLStorage {

class TXMLList;

// What an edit did.
enum class TListEditOutcome {
    Added,          // stored (for a change: the old row replaced by the new one)
    AlreadyListed,  // the list holds it already (for a change: in another row); nothing stored
    Unchanged,      // a change to the address the row holds: nothing done
    Refused,        // not an address the list can hold; nothing done
};

struct TListEditResult {
    TListEditOutcome Outcome = TListEditOutcome::Refused;
    std::string Address;         // the address as stored, or as it would be
    bool TakenOffOther = false;  // it was on the other list and is no longer
};

// The address a typed text stands for: its address part, with an at sign that
// has text on both sides, that fits the list; empty otherwise.
std::string UsableAddress(const TXMLList& list, std::string_view text);

// Adds the address of text to list and takes it off other. An address that
// list holds already is left as it is (the black list's size notice still
// comes, as for every add).
TListEditResult AddToList(TXMLList& list, TXMLList& other, std::string_view text);

// What ChangeInList would do, without doing it.
TListEditResult CheckChange(const TXMLList& list, std::string_view oldAddress,
                            std::string_view text);
// Replaces the listed oldAddress with the address of text (a new row: hit
// count 0, last hit now) and takes that off other. Nothing changes when the
// text is refused, is the old address as it stands, or is listed in another row.
TListEditResult ChangeInList(TXMLList& list, TXMLList& other, std::string_view oldAddress,
                             std::string_view text);

}  // namespace xqvXMLStorage
