// The Outlook add-in object. Outlook (the host) creates it through the
// library's class factory and connects it; while connected, Outlook's POP3
// accounts point at quillon's listeners, and replacement messages are moved
// out of the Inbox at start-up and with each new mail; at shutdown (or when
// the host disconnects the add-in, or the connection fails part-way) every
// unchanged redirected account gets its own server and port back.
//
// A crashed session leaves accounts pointing at listeners; the next
// connection gives them their own servers back before it redirects anything.
//
// quillon is reached over the session bus with a time limit per call
// (Quillon_TLB::PluginCallTimeout); once it fails to answer, no further call
// is made in that step and the accounts not yet handled stay as they are.
//
// Threads: the host's main thread for every slot and event.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/outlook/AddinApi/AddinApi.h"
#include "shared/OutlookModel/OutlookModel.h"
#include "shared/oqvOutlookAccount/oqvOutlookAccount.h"

namespace Plugins {

using namespace AddinApi;

// The subject of the replacement message that quillon hands out for spam.
inline constexpr const char* kReplacementSubject = "This is a Spam replacement message";

inline constexpr const char* kProgramMissingText =
    "Unable to find the program! Please reinstall Quillon.";
inline constexpr const char* kNewAccountsText =
    "Quillon found new Outlook account(s) and automatically enabled anti-spam protection for "
    "them.";

// The Outlook search filter for replacement messages.
std::string ReplacementFilter();

// An error that carries its COM result to the host.
class EOleSysError : public std::runtime_error {
  public:
    EOleSysError(const std::string& message, HRESULT code)
        : std::runtime_error(message), Code(code) {}
    const HRESULT Code;
};

class TOutlookAddin2003;

// The connection to Outlook's Application object: a reference held on it,
// the object model behind it, and the listener bound to its Startup and
// NewMail events until the connection goes.
class TOutlookApplication : private OutlookModel::IApplicationEvents {
  public:
    // Throws EOleSysError when the object is no Outlook Application.
    TOutlookApplication(IDispatch* application, TOutlookAddin2003& addin);
    ~TOutlookApplication() override;
    TOutlookApplication(const TOutlookApplication&) = delete;
    TOutlookApplication& operator=(const TOutlookApplication&) = delete;

    OutlookModel::IApplication& Model() { return *model_; }
    // Binds Startup and NewMail to the add-in's HandleOutlookEvent.
    void ConnectEvents();

  private:
    void Startup() override;
    void NewMail() override;

    _Application* application_ = nullptr;
    OutlookModel::IApplication* model_ = nullptr;
    TOutlookAddin2003& addin_;
    std::optional<int> cookie_;
};

class TOutlookAddin2003 {
  public:
    TOutlookAddin2003();
    ~TOutlookAddin2003();
    TOutlookAddin2003(const TOutlookAddin2003&) = delete;
    TOutlookAddin2003& operator=(const TOutlookAddin2003&) = delete;

    // The class factory's creation step: a new object asked for riid.
    static HRESULT Create(const IID& riid, void** object);

    // The IDTExtensibility2 slots.
    HRESULT OnConnection(IDispatch* application);
    HRESULT OnDisconnection();
    HRESULT OnBeginShutdown();

    // Startup and NewMail.
    void HandleOutlookEvent();

    uint8_t VersionClass = 0;

  private:
    struct Face {
        const IDTExtensibility2Vtbl* lpVtbl;
        TOutlookAddin2003* self;
    };
    static const IDTExtensibility2Vtbl kVtbl;
    static TOutlookAddin2003& Self(IDTExtensibility2* face);
    HRESULT QueryInterface(const IID& riid, void** object);

    // True when a new account was protected.
    bool RedirectOutlookAccounts();
    bool ScanOutlookProfileAccounts();
    bool ScanInternetSettingsAccounts();
    bool ScanAccountManagerAccounts();
    bool ScanAccounts(const char* sourceKey);
    bool RedirectOutlookAccount(const std::string& key);
    bool HasPOP3Server(const std::string& key) const;
    bool GetAutomationServer();
    void RestoreOutlookAccounts();
    void MoveReplacementMessages();
    void MoveReplacementMessages2000();
    // Leftovers of a session that ended without its restore.
    void RepairLeftovers();
    void NoteUnreachable();

    Face face_;
    std::atomic<ULONG> refs_{0};
    std::unique_ptr<TOutlookApplication> OutlookApp;
    std::unique_ptr<oqvOutlookAccount::TOutlookAccountList> OutlookAccounts;
    std::unique_ptr<std::vector<std::string>> RedirectedNames;
    // quillon did not answer during the current step.
    bool quillonUnreachable_ = false;
};

}  // namespace Plugins
