#include "core/xqvAutomate/xqvAutomate.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvAccounts/xqvAccounts.h"
#include "core/xqvOE/xqvOE.h"
#include "platform/bus/BusService.h"
#include "platform/bus/ServiceFile.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "shared/xqvUtils/AccountFields.h"
#include "shared/xqvUtils/Ports.h"

namespace xqvAutomate {

namespace reg = platform::registry;
using namespace Quillon_TLB;
using xqvAccountList::TAccountList;
using xqvAccounts::TEudoraAccount;
using xqvAccounts::TOutlookAccount;
using xqvAccounts::TPOP3Account;

namespace {

constexpr const char* kClosing = "Quillon is closing.";

TAccountList& Accounts() {
    TAccountList* list = TAccountList::Instance();
    if (!list) throw std::runtime_error("Quillon's account list is not loaded.");
    return *list;
}

using xqvUtils::TAccountField;

// The dialog's check of one field; its reason is the call's error.
// A mail client may hold an account without a display name or an address
// (they are only shown); those two may stay empty.
std::string Checked(TAccountField field, const std::string& text, bool mayBeEmpty = false) {
    std::string trimmed = xqvUtils::TrimAccountField(text);
    if (mayBeEmpty && trimmed.empty()) return trimmed;
    if (auto reason = xqvUtils::CheckAccountField(field, trimmed))
        throw std::runtime_error(*reason);
    return trimmed;
}

// The caller's fields as the account dialog would take them.
struct TFields {
    std::string Email, DisplayName, Server;
};

TFields CheckedFields(const TAccountList& list, const TAccountSettings& a,
                      const std::vector<int32_t>& recordPorts) {
    TFields f;
    f.DisplayName = Checked(TAccountField::DisplayName, a.DisplayName, true);
    f.Email = Checked(TAccountField::Email, a.Email, true);
    f.Server = Checked(TAccountField::POP3Server, a.POP3Server);
    Checked(TAccountField::POP3Port, std::to_string(a.POP3Port));
    if (xqvAccountList::IsOwnListener(list, f.Server, a.POP3Port, recordPorts))
        throw std::runtime_error("The POP3 server " + f.Server + ":" + std::to_string(a.POP3Port) +
                                 " is Quillon's own listener.");
    return f;
}

// The local ports the list's accounts hold, running or not.
std::set<uint16_t> ListedPorts(const TAccountList& list) {
    std::set<uint16_t> ports;
    for (int i = 0; i < list.Count(); ++i) {
        const auto* account = dynamic_cast<const TPOP3Account*>(list.GetAccount(i));
        if (!account) continue;
        if (account->LocalPort >= 1 && account->LocalPort <= 65535)
            ports.insert(static_cast<uint16_t>(account->LocalPort));
        if (account->GetListener()) ports.insert(account->GetListener()->LocalPort());
    }
    return ports;
}

template <class T>
const char* KindKey() {
    if constexpr (std::is_same_v<T, TEudoraAccount>)
        return xqvAccounts::kEudoraAccountsKey;
    else
        return xqvAccounts::kOutlookAccountsKey;
}

template <class T>
T* AddKind(TAccountList& list) {
    if constexpr (std::is_same_v<T, TEudoraAccount>)
        return list.AddEudoraAccount();
    else
        return list.AddOutlookAccount();
}

template <class T>
T* FindAccount(const TAccountList& list, const std::string& name) {
    for (int i = 0; i < list.Count(); ++i) {
        auto* account = dynamic_cast<T*>(list.GetAccount(i));
        if (account && account->GetName() == name) return account;
    }
    return nullptr;
}

struct TStoredRecord {
    std::string Key;
    int32_t LocalPort = 0;
};

// Whether a listed account holds the record (both paths are the kind's key
// and the subkey name as the registry stores it).
bool Listed(const TAccountList& list, const std::string& key) {
    for (int i = 0; i < list.Count(); ++i) {
        const auto* account = dynamic_cast<const TPOP3Account*>(list.GetAccount(i));
        if (account && account->KeyPath == key) return true;
    }
    return false;
}

// Records of the kind with that name that no listed account holds: an account
// freed by DeleteAccount in this run leaves one, and it loads again at the
// next start, so a new account of that name must be that record, not a twin.
template <class T>
std::vector<TStoredRecord> StoredRecords(const TAccountList& list, const std::string& name) {
    std::vector<TStoredRecord> found;
    const std::string kind = KindKey<T>();
    const auto keys = reg::SubKeyNames(reg::HKEY_CURRENT_USER, kind);
    if (!keys) return found;
    for (const std::string& sub : *keys) {
        const std::string key = kind + "\\" + sub;
        if (Listed(list, key)) continue;
        const auto stored =
            reg::ReadValue(reg::HKEY_CURRENT_USER, key, RegistrySchema::kAccountName.Name);
        if (!stored || (stored->type != reg::REG_SZ && stored->type != reg::REG_EXPAND_SZ) ||
            stored->AsText() != name)
            continue;
        TStoredRecord record{key, 0};
        if (auto port =
                reg::ReadValue(reg::HKEY_CURRENT_USER, key, RegistrySchema::kAccountLocalPort.Name);
            port && port->type == reg::REG_DWORD)
            record.LocalPort = static_cast<int32_t>(port->AsDword());
        found.push_back(std::move(record));
    }
    return found;
}

void Answer(TAccountSettings& a, const TPOP3Account& account, bool isNew) {
    a.POP3Server_Mod = account.LocalHost;
    a.POP3Port_Mod = account.LocalPort;
    a.ProtectionEnabled = account.GetFiltering() ? btYes : btNo;
    a.IsNew = isNew ? btYes : btNo;
}

}  // namespace

// --- TFLQuillon

void TFLQuillon::GetAccountSettings(TAccountSettings& account) {
    switch (account.AccountType) {
        case atEudora:
            GetSettings<TEudoraAccount>(account);
            break;
        case atOutlook:
            GetSettings<TOutlookAccount>(account);
            break;
        default:
            break;  // a kind of no plug-in of ours: the record goes back as it came
    }
}

template <class T>
void TFLQuillon::GetSettings(TAccountSettings& a) {
    const std::string name = Checked(TAccountField::AccountName, a.Name);
    TAccountList& list = Accounts();
    if (T* found = FindAccount<T>(list, name)) {
        Answer(a, *found, false);
        return;
    }
    const std::vector<TStoredRecord> records = StoredRecords<T>(list, name);
    std::vector<int32_t> recordPorts;
    for (const auto& r : records) recordPorts.push_back(r.LocalPort);
    const TFields fields = CheckedFields(list, a, recordPorts);

    // Nothing has changed up to here.
    T* account = nullptr;
    bool fresh = true;
    for (const TStoredRecord& record : records) {
        try {
            account = static_cast<T*>(list.Append(std::make_unique<T>(record.Key)));
            fresh = false;
            break;
        } catch (const std::exception&) {
            // A record that cannot be read is left as it is for the next one.
        }
    }
    if (!account) account = AddKind<T>(list);

    xqvOE::TBulkOperation bulk;  // no client restart is offered while it is switched on
    std::string reclaimed;       // a freed record whose port the account was given
    try {
        account->SetName(name);
        account->SetEmail(fields.Email);
        account->SetDisplayName(fields.DisplayName);
        account->SetPOP3Server(fields.Server);
        account->SetPOP3Port(a.POP3Port);
        account->LocalHost = xqvAccounts::kLoopbackHost;
        // Every port a record holds stays its own, also a record freed in
        // this run: it comes back with that port at the next start.
        if (fresh || account->LocalPort < 1 || account->LocalPort > 65535)
            account->LocalPort = NewLocalPort(list, reclaimed);
        account->SetEnabled(true);
        account->SetFiltering(true);
        account->Save();
    } catch (...) {
        // No half-made account stays behind: a new one goes with its key, a
        // taken-over record gets its stored values back.
        if (fresh) {
            list.RemoveAccount(account);
        } else {
            try {
                account->Load();
            } catch (...) {
                platform::log::LogCurrentException("xqvAutomate", "TFLQuillon::GetSettings");
            }
            list.Delete(account);
        }
        throw;
    }
    if (!reclaimed.empty()) {
        // Its port is the new account's now: the record would take it back at
        // the next start.
        std::erase(freed_, reclaimed);
        if (!reg::DeleteKey(reg::HKEY_CURRENT_USER, reclaimed))
            platform::log::LogFailure("xqvAutomate",
                                      "the freed record " + reclaimed +
                                          " whose port was given again could not be deleted");
    }
    Answer(a, *account, true);
    Refill();
}

int32_t TFLQuillon::NewLocalPort(const TAccountList& list, std::string& reclaimed) const {
    const std::set<uint16_t> listed = ListedPorts(list);
    try {
        return static_cast<int32_t>(xqvAccounts::FindFreeAccountPort(listed));
    } catch (const xqvUtils::EPortError&) {
        // Every port is held, also by records that accounts freed in this run
        // and that no account uses: the oldest of those gives its port up.
        for (const std::string& key : freed_) {
            if (Listed(list, key) || !reg::KeyExists(reg::HKEY_CURRENT_USER, key)) continue;
            const auto port =
                reg::ReadValue(reg::HKEY_CURRENT_USER, key, RegistrySchema::kAccountLocalPort.Name);
            if (!port || port->type != reg::REG_DWORD || port->AsDword() < 1 ||
                port->AsDword() > 65535)
                continue;
            const auto local = static_cast<uint16_t>(port->AsDword());
            if (listed.contains(local) || !xqvUtils::IsPortFree(local)) continue;
            reclaimed = key;
            return local;
        }
        throw;
    }
}

int32_t TFLQuillon::ShowAccounts() {
    if (!window_) throw std::runtime_error("Quillon has no main window.");
    return window_->ShowAccountsPage();
}

void TFLQuillon::DeleteAccount(const std::string& acc, int32_t aType) {
    switch (aType) {
        case atEudora:
            Delete<TEudoraAccount>(acc);
            break;
        case atOutlook:
            Delete<TOutlookAccount>(acc);
            break;
        default:
            break;
    }
}

template <class T>
void TFLQuillon::Delete(const std::string& acc) {
    const std::string name = Checked(TAccountField::AccountName, acc);
    TAccountList& list = Accounts();
    T* account = FindAccount<T>(list, name);
    if (!account) return;
    const std::string key = account->KeyPath;
    list.Delete(account);
    if (!key.empty()) {
        std::erase(freed_, key);
        freed_.push_back(key);
    }
    Refill();
}

void TFLQuillon::Refill() {
    if (!window_) return;
    try {
        window_->RefillAccountsPage();
    } catch (...) {
        platform::log::LogCurrentException("xqvAutomate", "TFLQuillon::Refill");
        // The change is made; a page that cannot show it refills when opened.
    }
}

// --- TAutomationServer

TAutomationServer::TAutomationServer(platform::messages::IDispatcher& dispatcher,
                                     IAutomationWindow* window, std::chrono::milliseconds busyRetry)
    : dispatcher_(dispatcher), window_(window), busyRetry_(busyRetry), object_(window) {
    using platform::bus::TBusCall;
    using platform::bus::TBusMethod;
    std::vector<TBusMethod> methods;
    methods.push_back({kGetAccountSettings, kAccountSettingsSignature, kAccountSettingsSignature,
                       [this](TBusCall& call) {
                           TAccountSettings account;
                           if (ReadAccountSettings(call.Message, account) < 0)
                               throw std::runtime_error("Unreadable account record.");
                           RunWhenIdle([&] { object_.GetAccountSettings(account); }, call.Stop);
                           if (AppendAccountSettings(call.Reply, account) < 0)
                               throw std::runtime_error("The account record cannot be sent.");
                       }});
    methods.push_back({kShowAccounts, "", "i", [this](TBusCall& call) {
                           int32_t window = 0;
                           RunWhenIdle([&] { window = object_.ShowAccounts(); }, call.Stop);
                           if (sd_bus_message_append(call.Reply, "i", window) < 0)
                               throw std::runtime_error("The window id cannot be sent.");
                       }});
    methods.push_back({kDeleteAccount, "si", "", [this](TBusCall& call) {
                           const char* name = nullptr;
                           int32_t type = 0;
                           if (sd_bus_message_read(call.Message, "si", &name, &type) < 0)
                               throw std::runtime_error("Unreadable account name.");
                           const std::string acc = name;
                           RunWhenIdle([&] { object_.DeleteAccount(acc, type); }, call.Stop);
                       }});
    service_ = std::make_unique<platform::bus::TBusService>(
        platform::bus::TBusObject{kBusName, kObjectPath, kInterface, kErrorName, methods});
}

TAutomationServer::~TAutomationServer() = default;

bool TAutomationServer::Open(std::string* error) { return service_->Open(error); }

bool TAutomationServer::IsOpen() const { return service_->IsOpen(); }

void TAutomationServer::RunWhenIdle(const std::function<void()>& work,
                                    const std::stop_token& stop) {
    // The busy state belongs to the main thread, so it is read there; while it
    // holds, the call is tried again a little later instead of running inside
    // the page's own loop.
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
        bool ran = false;
        platform::bus::InvokeOnDispatcher(
            dispatcher_,
            [&] {
                if (window_ && window_->AutomationBusy()) return;
                ran = true;
                work();
            },
            stop, kClosing);
        if (ran) return;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, busyRetry_, [] { return false; });
        if (stop.stop_requested()) throw std::runtime_error(kClosing);
    }
}

// --- Registration

void RegisterServer(const std::string& programFile) {
    std::string error;
    if (!platform::bus::WriteServiceFile(kBusName, Quillon_TLB::ServerCommand(programFile), &error))
        throw std::runtime_error("Cannot register the automation server: " + error);
}

void UnregisterServer() {
    std::string error;
    if (!platform::bus::RemoveServiceFile(kBusName, &error))
        throw std::runtime_error("Cannot unregister the automation server: " + error);
}

}  // namespace xqvAutomate
