#include "plugins/outlook/Plugins/Plugins.h"

#include <algorithm>
#include <exception>

#include "platform/log/ProgramLog.h"
#include "plugins/outlook/OfficeAddins/OfficeAddins.h"
#include "plugins/outlook/aqvDataModule/aqvDataModule.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/RegistryCalls/RegistryCalls.h"

namespace Plugins {

using aqvDataModule::TMessageKind;
using oqvOutlookAccount::TOutlookAccount;
using Quillon_TLB::TCallFailure;

namespace {

// The add-in's class factory, made when the library is loaded.
OfficeAddins::TOfficeAddinFactory gFactory(
    CLSID_OutlookAddin, "OutlookAddin", "Farlake Quillon Plugin",
    "Farlake Quillon for Microsoft Outlook", 3, OfficeAddins::TOfficeApp::Outlook,
    platform::registry::HKEY_CURRENT_USER,
    [](const IID& riid, void** object) { return TOutlookAddin2003::Create(riid, object); });

Quillon_TLB::TFLQuillonProxy Quillon() {
    return Quillon_TLB::TFLQuillonProxy(Quillon_TLB::PluginCallTimeout());
}

// The COM result of the exception being handled.
HRESULT CurrentResult() {
    try {
        throw;
    } catch (const EOleSysError& e) {
        return FAILED(e.Code) ? e.Code : E_UNEXPECTED;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Runs a slot's work; whatever it throws becomes the slot's result.
template <class F>
HRESULT Slot(F work) {
    try {
        return work();
    } catch (...) {
        return CurrentResult();
    }
}

// Moves every replacement message of the Inbox to Deleted Items, marked read.
void MoveReplacements(OutlookModel::IApplication& application) {
    try {
        auto session = application.GetSession();
        auto inbox = session->GetDefaultFolder(OutlookModel::olFolderInbox);
        auto deleted = session->GetDefaultFolder(OutlookModel::olFolderDeletedItems);
        auto items = inbox->GetItems();
        std::shared_ptr<OutlookModel::IItem> found;
        try {
            found = items->Find(ReplacementFilter());
        } catch (const std::exception& e) {
            aqvDataModule::ShowPlainMessage(e.what());
            return;
        }
        while (found) {
            // Only mail items are ours; anything else with that subject stays.
            if (auto mail = found->AsMailItem()) {
                if (auto moved = mail->Move(*deleted)) moved->SetUnRead(false);
            }
            try {
                found = items->FindNext();
            } catch (const std::exception&) {
                break;
            }
        }
    } catch (const std::exception& e) {
        aqvDataModule::ShowPlainMessage(e.what());
    }
}

}  // namespace

std::string ReplacementFilter() {
    return std::string("[Subject] = \"") + kReplacementSubject + "\"";
}

TOutlookApplication::TOutlookApplication(IDispatch* application, TOutlookAddin2003& addin)
    : addin_(addin) {
    if (!application) throw EOleSysError("No Outlook application was given.", E_POINTER);
    void* found = nullptr;
    HRESULT hr = application->lpVtbl->QueryInterface(application, &IID__Application, &found);
    if (FAILED(hr) || !found) {
        throw EOleSysError("Interface not supported", FAILED(hr) ? hr : E_NOINTERFACE);
    }
    application_ = static_cast<_Application*>(found);
    OutlookModel::IApplication* model = nullptr;
    hr = application_->lpVtbl->GetObjectModel(application_, &model);
    if (FAILED(hr) || !model) {
        application_->lpVtbl->Release(application_);
        throw EOleSysError("Outlook's object model is not available.",
                           FAILED(hr) ? hr : E_UNEXPECTED);
    }
    model_ = model;
}

TOutlookApplication::~TOutlookApplication() {
    if (cookie_) {
        try {
            model_->Unadvise(*cookie_);
        } catch (...) {
            platform::log::LogCurrentException("plugins/outlook",
                                               "TOutlookApplication::~TOutlookApplication");
            // Outlook going away takes its event connections with it.
        }
    }
    application_->lpVtbl->Release(application_);
}

void TOutlookApplication::ConnectEvents() { cookie_ = model_->Advise(this); }

void TOutlookApplication::Startup() { addin_.HandleOutlookEvent(); }
void TOutlookApplication::NewMail() { addin_.HandleOutlookEvent(); }

const IDTExtensibility2Vtbl TOutlookAddin2003::kVtbl = {
    [](IDTExtensibility2* self, const IID* riid, void** object) -> HRESULT {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!riid) return E_POINTER;
        return Self(self).QueryInterface(*riid, object);
    },
    [](IDTExtensibility2* self) -> ULONG { return ++Self(self).refs_; },
    [](IDTExtensibility2* self) -> ULONG {
        TOutlookAddin2003& addin = Self(self);
        const ULONG left = --addin.refs_;
        if (left == 0) delete &addin;
        return left;
    },
    [](IDTExtensibility2*, UINT* count) -> HRESULT {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    },
    [](IDTExtensibility2*, UINT, LCID, ITypeInfo**) -> HRESULT { return E_NOTIMPL; },
    [](IDTExtensibility2*, const IID*, char16_t**, UINT, LCID, DISPID*) -> HRESULT {
        return E_NOTIMPL;
    },
    [](IDTExtensibility2*, DISPID, const IID*, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
       UINT*) -> HRESULT { return E_NOTIMPL; },
    [](IDTExtensibility2* self, IDispatch* application, ext_ConnectMode, IDispatch*,
       SAFEARRAY**) -> HRESULT { return Self(self).OnConnection(application); },
    [](IDTExtensibility2* self, ext_DisconnectMode, SAFEARRAY**) -> HRESULT {
        return Self(self).OnDisconnection();
    },
    [](IDTExtensibility2*, SAFEARRAY**) -> HRESULT { return S_OK; },
    [](IDTExtensibility2*, SAFEARRAY**) -> HRESULT { return S_OK; },
    [](IDTExtensibility2* self, SAFEARRAY**) -> HRESULT { return Self(self).OnBeginShutdown(); },
};

TOutlookAddin2003& TOutlookAddin2003::Self(IDTExtensibility2* face) {
    return *reinterpret_cast<Face*>(face)->self;
}

TOutlookAddin2003::TOutlookAddin2003() : face_{&kVtbl, this} {
    OfficeAddins::ComServer::ObjectCreated();
}

TOutlookAddin2003::~TOutlookAddin2003() {
    // A host that lets the object go while connected still gets its
    // accounts back.
    try {
        RestoreOutlookAccounts();
    } catch (...) {
        platform::log::LogCurrentException("plugins/outlook",
                                           "TOutlookAddin2003::~TOutlookAddin2003");
    }
    OutlookApp.reset();
    OfficeAddins::ComServer::ObjectDestroyed();
}

HRESULT TOutlookAddin2003::Create(const IID& riid, void** object) {
    auto* addin = new TOutlookAddin2003;
    const HRESULT hr = addin->QueryInterface(riid, object);
    if (FAILED(hr)) delete addin;
    return hr;
}

HRESULT TOutlookAddin2003::QueryInterface(const IID& riid, void** object) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDTExtensibility2) {
        ++refs_;
        *object = &face_;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT TOutlookAddin2003::OnConnection(IDispatch* application) {
    return Slot([&] {
        try {
            // A second connection starts from the accounts as they were.
            if (OutlookApp) RestoreOutlookAccounts();
            OutlookApp.reset();
            OutlookApp = std::make_unique<TOutlookApplication>(application, *this);
            const bool newAccounts = RedirectOutlookAccounts();
            OutlookApp->ConnectEvents();
            if (newAccounts) {
                try {
                    aqvDataModule::ShowSkinnedMessage(kNewAccountsText, TMessageKind::Information);
                } catch (const std::exception& e) {
                    aqvDataModule::ShowPlainMessage(e.what());
                }
            }
            return S_OK;
        } catch (...) {
            // Nothing of a connection that failed part-way stays in force.
            const HRESULT hr = CurrentResult();
            try {
                RestoreOutlookAccounts();
            } catch (...) {
                platform::log::LogCurrentException("plugins/outlook",
                                                   "TOutlookAddin2003::OnConnection");
            }
            OutlookApp.reset();
            return hr;
        }
    });
}

HRESULT TOutlookAddin2003::OnDisconnection() {
    return Slot([&] {
        // Without a shutdown step before it (the user switched the add-in
        // off, or the host skipped it), the accounts are restored here.
        HRESULT hr = S_OK;
        try {
            RestoreOutlookAccounts();
        } catch (...) {
            hr = CurrentResult();
        }
        OutlookApp.reset();
        return hr;
    });
}

HRESULT TOutlookAddin2003::OnBeginShutdown() {
    return Slot([&] {
        RestoreOutlookAccounts();
        return S_OK;
    });
}

void TOutlookAddin2003::HandleOutlookEvent() {
    try {
        if (!OutlookApp) return;
        if (VersionClass == oqvOutlookAccount::vcOutlook2003 ||
            VersionClass == oqvOutlookAccount::vcOutlookXP) {
            MoveReplacementMessages();
        } else if (VersionClass == oqvOutlookAccount::vcOutlook2000) {
            MoveReplacementMessages2000();
        }
    } catch (...) {
        platform::log::LogCurrentException("plugins/outlook",
                                           "TOutlookAddin2003::HandleOutlookEvent");
        // An event handler never lets an error into Outlook.
    }
}

void TOutlookAddin2003::MoveReplacementMessages() { MoveReplacements(OutlookApp->Model()); }
void TOutlookAddin2003::MoveReplacementMessages2000() { MoveReplacements(OutlookApp->Model()); }

bool TOutlookAddin2003::RedirectOutlookAccounts() {
    RedirectedNames = std::make_unique<std::vector<std::string>>();
    quillonUnreachable_ = false;
    VersionClass =
        oqvOutlookAccount::VersionClassOf(OutlookApp->Model().GetVersion(), VersionClass);
    RepairLeftovers();
    if (!GetAutomationServer()) {
        aqvDataModule::ShowSkinnedMessage(kProgramMissingText, TMessageKind::Error);
        return false;
    }
    OutlookAccounts = std::make_unique<oqvOutlookAccount::TOutlookAccountList>();
    // Every source is scanned: an account of a later one is as much the
    // user's as one of the first.
    bool found = ScanOutlookProfileAccounts();
    found = ScanInternetSettingsAccounts() || found;
    found = ScanAccountManagerAccounts() || found;
    return found;
}

bool TOutlookAddin2003::ScanOutlookProfileAccounts() {
    return ScanAccounts(oqvOutlookAccount::kProfileAccountsKey);
}
bool TOutlookAddin2003::ScanInternetSettingsAccounts() {
    return ScanAccounts(oqvOutlookAccount::kInternetSettingsAccountsKey);
}
bool TOutlookAddin2003::ScanAccountManagerAccounts() {
    return ScanAccounts(oqvOutlookAccount::kAccountManagerAccountsKey);
}

bool TOutlookAddin2003::ScanAccounts(const char* sourceKey) {
    bool found = false;
    oqvOutlookAccount::ForEachAccountKey(sourceKey, [&](const std::string& key) {
        try {
            if (RedirectOutlookAccount(key)) found = true;
        } catch (const std::exception&) {
            // An unreadable account stays as it is; the others are handled.
        }
    });
    return found;
}

bool TOutlookAddin2003::HasPOP3Server(const std::string& key) const {
    return oqvOutlookAccount::HasTexts(VersionClass) &&
           RegistryCalls::RegistryValueExists(platform::registry::HKEY_CURRENT_USER, key,
                                              "POP3 Server");
}

void TOutlookAddin2003::RepairLeftovers() {
    // Accounts it cannot give back stay for the next connection, with their mirrors.
    oqvOutlookAccount::RepairLeftovers(VersionClass);
}

bool TOutlookAddin2003::GetAutomationServer() {
    return Quillon_TLB::IsQuillonRunning() ||
           Quillon_TLB::StartQuillon(Quillon_TLB::PluginCallTimeout());
}

void TOutlookAddin2003::NoteUnreachable() {
    if (quillonUnreachable_) return;
    quillonUnreachable_ = true;
    aqvDataModule::ShowSkinnedMessage(kProgramMissingText, TMessageKind::Error);
}

bool TOutlookAddin2003::RedirectOutlookAccount(const std::string& key) {
    if (!HasPOP3Server(key) || quillonUnreachable_) return false;
    TOutlookAccount met(key, VersionClass);
    // A redirection that could not be undone: its mirror holds the user's
    // own server, so neither is touched.
    if (oqvOutlookAccount::IsLeftover(met)) return false;
    const std::string server = met.GetPOP3Server();
    const int32_t port = met.GetPOP3Port();
    const std::string name = met.GetAccountName();
    // Without a mirror the account could not be given back: leave it alone.
    if (!met.SetMirror(server, port, name)) return false;

    Quillon_TLB::TAccountSettings record;
    record.Name = name;
    record.Email = met.GetEmail();
    record.DisplayName = met.GetDisplayName();
    record.POP3Server = server;
    record.POP3Port = port;
    record.AccountType = Quillon_TLB::atOutlook;
    TCallFailure failure = TCallFailure::None;
    if (!Quillon().GetAccountSettings(record, nullptr, &failure)) {
        if (failure == TCallFailure::Unreachable) NoteUnreachable();
        return false;
    }

    TOutlookAccount& account = OutlookAccounts->AddAccount(key, VersionClass);
    RedirectedNames->push_back(name);
    if (record.ProtectionEnabled != Quillon_TLB::btYes) return false;
    if (record.POP3Server_Mod.empty() || record.POP3Port_Mod <= 0 || record.POP3Port_Mod > 65535) {
        return false;
    }
    // What the add-in leaves in Outlook's key is noted first, so that a crash
    // between the two writes never looks like a change the user made.
    if (!account.SetMirrorOrig(record.POP3Server_Mod, record.POP3Port_Mod)) return false;
    if (!account.SetPOP3ServerAndPort(record.POP3Server_Mod, record.POP3Port_Mod)) {
        account.SetMirrorOrig(server, port);
        return false;
    }
    account.Redirected = true;
    return record.IsNew == Quillon_TLB::btYes;
}

void TOutlookAddin2003::RestoreOutlookAccounts() {
    if (!OutlookAccounts) {
        RedirectedNames.reset();
        return;
    }
    auto& names = *RedirectedNames;
    for (int i = 1; i <= OutlookAccounts->Count(); ++i) {
        TOutlookAccount& account = OutlookAccounts->GetAccount(i);
        try {
            const std::string name = account.GetAccountName();
            if (name.empty()) continue;
            // Changed by the user during the session: it stays as the user set it.
            if (account.GetPOP3Server() != account.GetMirrorPOP3ServerOrig() ||
                account.GetPOP3Port() != account.GetMirrorPOP3PortOrig()) {
                continue;
            }
            // quillon tells accounts apart by the exact name.
            auto it = std::find(names.begin(), names.end(), name);
            if (it != names.end()) names.erase(it);
            if (!account.Redirected) continue;
            const std::string own = account.GetMirrorPOP3Server();
            const int32_t ownPort = account.GetMirrorPOP3Port();
            if (own.empty() || ownPort <= 0) continue;
            if (account.SetPOP3ServerAndPort(own, ownPort)) {
                account.Redirected = false;
                account.SetMirrorOrig(own, ownPort);
            }
        } catch (const std::exception&) {
            // This account is repaired at the next connection.
        }
    }
    // The accounts the user changed are dropped by quillon, which registers
    // them anew at the next connection.
    bool unreachable = false;
    for (const std::string& name : names) {
        if (unreachable) break;
        TCallFailure failure = TCallFailure::None;
        if (!Quillon().DeleteAccount(name, Quillon_TLB::atOutlook, nullptr, &failure)) {
            unreachable = failure == TCallFailure::Unreachable;
        }
    }
    OutlookAccounts.reset();
    RedirectedNames.reset();
}

}  // namespace Plugins
