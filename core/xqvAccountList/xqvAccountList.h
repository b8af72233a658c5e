// TAccountList: the one list of all protected accounts. Creating it loads
// every account from the registry (the program's own POP3, Eudora and Outlook
// records, then Outlook Express's accounts of every identity) and starts the
// listener of each enabled one; destroying it stops every listener, gives
// Outlook Express accounts their own servers back, and saves every account.
//
// A failure of one account (a record that cannot be read, a listener that
// cannot start, an Outlook Express key that cannot be read) is reported or
// skipped for that account alone: the others still load and start, and so
// does the program. What one operation has to tell is shown as one message,
// and a failure is told once per load, however often the start is retried.
//
// Threads: main thread only. Ownership: the list owns its accounts; removing
// or clearing an item frees it (its listener stops and it is saved).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/xqvAccounts/xqvAccounts.h"
#include "core/xqvOE/xqvOE.h"

namespace xqvAccountList {

using xqvAccounts::TAccount;
using xqvAccounts::TEudoraAccount;
using xqvAccounts::TOutlookAccount;
using xqvAccounts::TOutlookExpressAccount;
using xqvAccounts::TPOP3Account;

// Outlook Express's accounts, below HKEY_CURRENT_USER or below an identity key.
inline constexpr const char* kOEAccountsSubkey = xqvOE::kAccountsSubkey;
inline constexpr const char* kIdentitiesKey = xqvOE::kIdentitiesKey;
inline constexpr const char* kMainIdentity = "Main Identity";

class TAccountList {
  public:
    // Loads all accounts and starts the enabled ones.
    TAccountList();
    // Stops all accounts and frees them.
    ~TAccountList();
    TAccountList(const TAccountList&) = delete;
    TAccountList& operator=(const TAccountList&) = delete;

    // The program's list; null before it is created and after it is gone.
    static TAccountList* Instance();

    // Clear, then POP3, Eudora, Outlook and Outlook Express accounts in this order.
    void LoadAll();
    // LoadAll, then StartAll.
    void Reload();
    // Frees the accounts from the front (each is saved; none is switched off
    // first, so Outlook Express accounts keep their swapped values).
    void Clear();

    int Count() const { return static_cast<int>(items_.size()); }
    // The account at the 0-based index; nullptr out of range.
    TAccount* GetAccount(int index) const;
    // The first account with that UID; nullptr when none has it (any more).
    // What a window keeps across a modal step, since a pointer may be freed
    // meanwhile.
    TAccount* FindByUID(const std::string& uid) const;

    // A new account under a fresh key GUID of its kind: loaded with defaults,
    // neither enabled nor filtering, not yet saved; appended and returned.
    TPOP3Account* AddPOP3Account();
    TEudoraAccount* AddEudoraAccount();
    TOutlookAccount* AddOutlookAccount();
    // Appends an account made elsewhere (say, on a record already stored)
    // and returns it.
    TAccount* Append(std::unique_ptr<TAccount> account);

    // Frees the account and deletes its record key with everything in it. An
    // account without a record of ours (Outlook Express) is left alone.
    void RemoveAccount(TAccount* account);
    // Frees the account and leaves its record in the registry.
    void Delete(TAccount* account);

    // Switches every enabled account on (and saves it); offers Outlook
    // Express's restart once when one of its accounts was switched on.
    void StartAll();
    // Switches every account off (and saves it); then offers the restarts of
    // the kinds present: Outlook Express, Eudora, Outlook.
    void StopAll();

    // Switches protection on for the Outlook Express accounts seen for the
    // first time (NewAccount), then StartAll (whose errors are thrown). When
    // one was new, every identity's rule set gets the mail rule that moves
    // the replacement messages; failures of that are ignored. True when an
    // account was new: the user is then to be told.
    bool ProtectNewAccounts();

  private:
    // Appends the account make() loads; a failure is told, naming the
    // account by its value nameValue (or its key's name).
    void LoadOne(const std::string& path, const char* nameValue, const std::string& keyName,
                 const std::function<std::unique_ptr<TAccount>()>& make);
    template <class T>
    void LoadKind(const char* key);
    template <class T>
    T* AddAccount(const char* key);
    void LoadOutlookExpressAccounts();
    void LoadIdentityAccounts(const std::string& identityPath);
    // Shows the text unless it was told since the last load.
    void Tell(const std::string& text);
    // Switches the account and saves it; tells what failed.
    void Switch(TAccount& account, bool on);

    std::vector<std::unique_ptr<TAccount>> items_;
    std::set<std::string> told_;
};

// Whether host:port is one of this program's own listeners: a host that is
// this machine (xqvUtils::IsOwnHost: loopback, unspecified or an interface's
// address, in any spelling, or a name that resolves to one)
// with a port of the listener ranges, of a running listener, of an account's
// local port, of any stored record, or one of extraPorts. Relaying there
// would feed an account to itself.
bool IsOwnListener(const TAccountList& list, const std::string& host, int32_t port,
                   const std::vector<int32_t>& extraPorts = {});

}  // namespace xqvAccountList
