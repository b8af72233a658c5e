#include "core/xqvAutomate/xqvAutomate.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvAccounts/xqvAccounts.h"
#include "core/xqvOE/xqvOE.h"
#include "platform/bus/BusService.h"
#include "platform/bus/ServiceFile.h"
#include "platform/registry/Registry.h"
#include "shared/xqvUtils/Ports.h"

namespace xqvAutomate {

namespace reg = platform::registry;
using namespace Quillon_TLB;
using xqvAccountList::TAccountList;
using xqvAccounts::TAccount;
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

// The name is the key the plug-ins find their accounts by; it is shown in the
// pages and written to the registry, so it must be a plain, bounded text.
void CheckAccountName(const std::string& name) {
    if (name.empty()) throw std::runtime_error("The account name is empty.");
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if ((c & 0xC0) != 0x80) ++characters;  // a UTF-8 lead byte or plain ASCII
        const bool c1 = c == 0xC2 && i + 1 < name.size() &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1)
            throw std::runtime_error("The account name holds control characters.");
    }
    if (characters > kMaxAccountName)
        throw std::runtime_error("The account name is longer than " +
                                 std::to_string(kMaxAccountName) + " characters.");
}

void CheckServer(const TAccountList& list, const std::string& server, int32_t port,
                 const std::vector<int32_t>& recordPorts) {
    if (port < 1 || port > 65535)
        throw std::runtime_error("The POP3 port " + std::to_string(port) + " is outside 1-65535.");
    if (xqvAccountList::IsOwnListener(list, server, port, recordPorts))
        throw std::runtime_error("The POP3 server " + server + ":" + std::to_string(port) +
                                 " is Quillon's own listener.");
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
        bool listed = false;
        for (int i = 0; i < list.Count() && !listed; ++i) {
            const auto* account = dynamic_cast<const TPOP3Account*>(list.GetAccount(i));
            // Both paths are the kind's key and the subkey name as the registry stores it.
            listed = account && account->KeyPath == key;
        }
        if (listed) continue;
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
    CheckAccountName(a.Name);
    TAccountList& list = Accounts();
    if (T* found = FindAccount<T>(list, a.Name)) {
        Answer(a, *found, false);
        return;
    }
    const std::vector<TStoredRecord> records = StoredRecords<T>(list, a.Name);
    std::vector<int32_t> recordPorts;
    for (const auto& r : records) recordPorts.push_back(r.LocalPort);
    CheckServer(list, a.POP3Server, a.POP3Port, recordPorts);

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
    try {
        account->SetName(a.Name);
        account->SetEmail(a.Email);
        account->SetDisplayName(a.DisplayName);
        account->SetPOP3Server(a.POP3Server);
        account->SetPOP3Port(a.POP3Port);
        account->LocalHost = xqvAccounts::kLoopbackHost;
        if (fresh || account->LocalPort < 1 || account->LocalPort > 65535)
            account->LocalPort = static_cast<int32_t>(
                xqvUtils::FindFreePort(xqvAccounts::ListenerEnvironment().PortRanges));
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
            }
            list.Delete(account);
        }
        throw;
    }
    Answer(a, *account, true);
    Refill();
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
void TFLQuillon::Delete(const std::string& name) {
    CheckAccountName(name);
    TAccountList& list = Accounts();
    T* account = FindAccount<T>(list, name);
    if (!account) return;
    list.Delete(account);
    Refill();
}

void TFLQuillon::Refill() {
    if (!window_) return;
    try {
        window_->RefillAccountsPage();
    } catch (...) {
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
