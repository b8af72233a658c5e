#include "core/xqvAccountList/xqvAccountList.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "core/xqvOE/xqvOE.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TRegistry.h"
#include "shared/xqvUtils/Ports.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvAccountList {

namespace reg = platform::registry;
using platform::registry::HKEY_CURRENT_USER;

namespace {

TAccountList* instance = nullptr;

template <class T>
bool Is(const TAccount& account) {
    return dynamic_cast<const T*>(&account) != nullptr;
}

// The name a record shows the user: its account name (the value nameValue)
// when that can be read, else its key's name.
std::string RecordName(const std::string& path, const char* nameValue, const std::string& keyName) {
    auto v = reg::ReadValue(HKEY_CURRENT_USER, path, nameValue);
    if (v && (v->type == reg::REG_SZ || v->type == reg::REG_EXPAND_SZ) && !v->AsText().empty())
        return v->AsText();
    return keyName;
}

std::vector<std::string> SubKeys(const std::string& key) {
    xqvUtils::TRegistryEx r;
    r.SetRootKey(HKEY_CURRENT_USER);
    std::vector<std::string> names;
    if (r.OpenKeyReadOnly(key)) r.GetKeyNames(names);
    return names;
}

// The mail rule that moves the replacement messages, in every identity.
void InstallRuleInEveryIdentity() {
    try {
        for (const std::string& name : SubKeys(kIdentitiesKey)) {
            const std::string path = std::string(kIdentitiesKey) + "\\" + name;
            if (reg::KeyExists(HKEY_CURRENT_USER, path))
                xqvOE::InstallOutlookExpressRule(path, xqvOE::kReplacementSubject);
        }
    } catch (...) {
        platform::log::LogCurrentException("xqvAccountList", "InstallRuleInEveryIdentity");
        // The accounts are protected all the same; the rule only tidies the inbox.
    }
}

}  // namespace

TAccountList::TAccountList() {
    instance = this;
    xqvPrompt::TPromptBatch batch;
    try {
        LoadAll();
        StartAll();
    } catch (...) {
        instance = nullptr;
        throw;
    }
}

TAccountList::~TAccountList() {
    xqvPrompt::TPromptBatch batch;
    try {
        StopAll();
    } catch (...) {
        platform::log::LogCurrentException("xqvAccountList", "TAccountList::~TAccountList");
        // Every account is still freed and saved below.
    }
    Clear();
    if (instance == this) instance = nullptr;
}

TAccountList* TAccountList::Instance() { return instance; }

void TAccountList::LoadAll() {
    xqvPrompt::TPromptBatch batch;
    Clear();
    told_.clear();
    LoadKind<TPOP3Account>(xqvAccounts::kPOP3AccountsKey);
    LoadKind<TEudoraAccount>(xqvAccounts::kEudoraAccountsKey);
    LoadKind<TOutlookAccount>(xqvAccounts::kOutlookAccountsKey);
    LoadOutlookExpressAccounts();
}

void TAccountList::Reload() {
    xqvPrompt::TPromptBatch batch;
    LoadAll();
    StartAll();
}

void TAccountList::Clear() {
    xqvPrompt::TPromptBatch batch;
    while (!items_.empty()) {
        std::unique_ptr<TAccount> account = std::move(items_.front());
        items_.erase(items_.begin());
        account.reset();
    }
}

TAccount* TAccountList::GetAccount(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

TAccount* TAccountList::FindByUID(const std::string& uid) const {
    for (const auto& item : items_)
        if (item && item->GetUID() == uid) return item.get();
    return nullptr;
}

void TAccountList::LoadOne(const std::string& path, const char* nameValue,
                           const std::string& keyName,
                           const std::function<std::unique_ptr<TAccount>()>& make) {
    // An unreadable record costs only its own account, which stays
    // unprotected; the record itself is left as it is (it is never saved).
    const auto failed = [&] {
        return "Account \"" + RecordName(path, nameValue, keyName) +
               "\" could not be loaded and stays unprotected";
    };
    try {
        items_.push_back(make());
    } catch (const std::exception& e) {
        Tell(failed() + ": " + e.what());
    } catch (...) {
        Tell(failed() + ".");
    }
}

template <class T>
void TAccountList::LoadKind(const char* key) {
    if (!reg::KeyExists(HKEY_CURRENT_USER, key)) return;
    for (const std::string& name : SubKeys(key)) {
        const std::string path = std::string(key) + "\\" + name;
        LoadOne(path, RegistrySchema::kAccountName.Name, name,
                [&] { return std::make_unique<T>(path); });
    }
}

void TAccountList::LoadOutlookExpressAccounts() {
    if (reg::KeyExists(HKEY_CURRENT_USER, kOEAccountsSubkey)) LoadIdentityAccounts("");
    if (reg::KeyExists(HKEY_CURRENT_USER, kIdentitiesKey)) {
        for (const std::string& name : SubKeys(kIdentitiesKey)) {
            LoadIdentityAccounts(std::string(kIdentitiesKey) + "\\" + name);
        }
    }
}

void TAccountList::LoadIdentityAccounts(const std::string& identityPath) {
    if (!identityPath.empty() && !reg::KeyExists(HKEY_CURRENT_USER, identityPath)) return;
    std::string identity = kMainIdentity;
    if (auto v = reg::ReadValue(HKEY_CURRENT_USER, identityPath, "Username")) {
        if (v->type == reg::REG_SZ || v->type == reg::REG_EXPAND_SZ) identity = v->AsText();
    }
    const std::string accounts = identityPath + kOEAccountsSubkey;
    if (!reg::KeyExists(HKEY_CURRENT_USER, accounts)) return;
    for (const std::string& name : SubKeys(accounts)) {
        const std::string key = accounts + "\\" + name;
        if (!reg::ValueExists(HKEY_CURRENT_USER, key, "POP3 Server")) continue;
        LoadOne(key, "Account Name", name,
                [&] { return std::make_unique<TOutlookExpressAccount>(key, identity); });
    }
}

template <class T>
T* TAccountList::AddAccount(const char* key) {
    auto account = std::make_unique<T>(std::string(key) + "\\" + xqvUtils::NewGUIDText());
    T* raw = account.get();
    items_.push_back(std::move(account));
    return raw;
}

TPOP3Account* TAccountList::AddPOP3Account() {
    return AddAccount<TPOP3Account>(xqvAccounts::kPOP3AccountsKey);
}
TEudoraAccount* TAccountList::AddEudoraAccount() {
    return AddAccount<TEudoraAccount>(xqvAccounts::kEudoraAccountsKey);
}
TOutlookAccount* TAccountList::AddOutlookAccount() {
    return AddAccount<TOutlookAccount>(xqvAccounts::kOutlookAccountsKey);
}

TAccount* TAccountList::Append(std::unique_ptr<TAccount> account) {
    TAccount* raw = account.get();
    if (raw) items_.push_back(std::move(account));
    return raw;
}

void TAccountList::Delete(TAccount* account) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [account](const auto& item) { return item.get() == account; });
    if (it == items_.end()) return;
    std::unique_ptr<TAccount> owned = std::move(*it);
    items_.erase(it);
    owned.reset();
}

void TAccountList::RemoveAccount(TAccount* account) {
    auto* pop3 = dynamic_cast<TPOP3Account*>(account);
    if (!pop3 || pop3->KeyPath.empty()) return;
    const bool listed = std::any_of(items_.begin(), items_.end(),
                                    [account](const auto& item) { return item.get() == account; });
    if (!listed) return;
    const std::string key = pop3->KeyPath;
    Delete(account);
    reg::DeleteKey(HKEY_CURRENT_USER, key);
}

void TAccountList::Tell(const std::string& text) {
    // Start-up runs StartAll twice (the list, then the main window's check for
    // new accounts): a failure is told once per load.
    if (told_.insert(text).second) xqvPrompt::ShowPrompt(text, xqvPrompt::TPromptKind::Error);
}

void TAccountList::Switch(TAccount& account, bool on) {
    // The switch and the save fail apart: a record that cannot be written
    // (a read-only settings hive) leaves the account protected all the same.
    auto told = [&](const std::string& what, const std::string& why) {
        Tell("Account \"" + account.GetName() + "\" " + what + why);
    };
    try {
        account.SetFiltering(on);
    } catch (const std::exception& e) {
        return told("could not be switched: ", e.what());
    } catch (...) {
        return told("could not be switched: ", "unknown error");
    }
    try {
        account.Save();
    } catch (const std::exception& e) {
        told("could not be saved: ", e.what());
    } catch (...) {
        told("could not be saved.", "");
    }
}

void TAccountList::StartAll() {
    xqvPrompt::TPromptBatch batch;
    bool outlookExpress = false;
    {
        xqvOE::TBulkOperation bulk;
        for (const auto& account : items_) {
            if (!account->GetEnabled()) continue;
            Switch(*account, true);
            if (Is<TOutlookExpressAccount>(*account) && account->GetFiltering()) {
                outlookExpress = true;
            }
        }
    }
    if (outlookExpress) xqvOE::AskOutlookExpressRestart();
}

void TAccountList::StopAll() {
    xqvPrompt::TPromptBatch batch;
    bool outlookExpress = false, eudora = false, outlook = false;
    {
        xqvOE::TBulkOperation bulk;
        for (const auto& account : items_) {
            outlookExpress = outlookExpress || Is<TOutlookExpressAccount>(*account);
            eudora = eudora || Is<TEudoraAccount>(*account);
            outlook = outlook || Is<TOutlookAccount>(*account);
            Switch(*account, false);
        }
    }
    if (outlookExpress) xqvOE::AskOutlookExpressRestart();
    if (eudora) xqvOE::AskEudoraRestart(false);
    if (outlook) xqvOE::AskOutlookRestart(false);
}

bool TAccountList::ProtectNewAccounts() {
    bool found = false;
    for (const std::unique_ptr<TAccount>& account : items_) {
        if (account && account->NewAccount) {
            account->SetEnabled(true);
            found = true;
        }
    }
    StartAll();
    if (found) InstallRuleInEveryIdentity();
    return found;
}

namespace {

bool InListenerRanges(int32_t port) {
    for (const auto& r : xqvAccounts::ListenerEnvironment().PortRanges)
        if (port >= r.first && port <= r.last) return true;
    return false;
}

bool IsListenerPort(const TAccountList& list, int32_t port,
                    const std::vector<int32_t>& extraPorts) {
    if (InListenerRanges(port)) return true;
    for (int32_t p : extraPorts)
        if (p == port) return true;
    if (port >= 1 && port <= 65535 &&
        xqvAccounts::StoredLocalPorts().contains(static_cast<uint16_t>(port)))
        return true;
    for (int i = 0; i < list.Count(); ++i) {
        const auto* account = dynamic_cast<const TPOP3Account*>(list.GetAccount(i));
        if (!account) continue;
        if (account->GetListener() && account->GetListener()->LocalPort() == port) return true;
        if (!account->KeyPath.empty() && account->LocalPort == port) return true;
    }
    return false;
}

}  // namespace

bool IsOwnListener(const TAccountList& list, const std::string& host, int32_t port,
                   const std::vector<int32_t>& extraPorts) {
    // The port first: a name is looked up only when the port is one of ours.
    return IsListenerPort(list, port, extraPorts) && xqvUtils::IsOwnHost(host);
}

}  // namespace xqvAccountList
