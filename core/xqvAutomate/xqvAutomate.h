// The automation object FLQuillon: how the mail-client plug-ins (and any
// program of the user's) ask the running quillon where to point a POP3
// account, open the E-mail Accounts page, and free an account again.
//
// TFLQuillon holds the three methods of IFLQuillon over the program's account
// list. TAutomationServer publishes it on the session bus under the names of
// shared/Quillon_TLB while it lives: calls arrive on the server's bus thread,
// one at a time, and run on the main thread through the dispatcher. A call
// that arrives while the main window is busy (a page in a batch, a modal
// dialog) waits until that work has ended, so it never runs under it.
//
// Registration: "/regserver" writes the bus's service file that starts quillon
// for a call when none runs, "/unregserver" removes it, and every other start
// refreshes it silently.
//
// Threads: TFLQuillon and the window interface are main-thread only. A
// TAutomationServer is created and destroyed on the main thread; destroying it
// answers a waiting call with an error and takes the name off the bus.
// Ownership: the server owns its object and borrows the dispatcher and the
// window, which must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/messages/Dispatcher.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/xqvUtils/AccountFields.h"

namespace platform::bus {
class TBusService;
}
namespace xqvAccountList {
class TAccountList;
}

namespace xqvAutomate {

using Quillon_TLB::TAccountSettings;

// The longest account name a caller may register, in characters.
inline constexpr size_t kMaxAccountName = xqvUtils::kMaxAccountFieldLength;
// How often a call that waits for a busy main window looks again.
inline constexpr std::chrono::milliseconds kBusyRetry{25};

// What the automation object needs of the main window.
class IAutomationWindow {
  public:
    IAutomationWindow() = default;
    virtual ~IAutomationWindow() = default;
    IAutomationWindow(const IAutomationWindow&) = delete;
    IAutomationWindow& operator=(const IAutomationWindow&) = delete;

    // Opens the E-mail Accounts page, brings the window back from the tray and
    // to the front, and returns the window's id.
    virtual int32_t ShowAccountsPage() = 0;
    // Refills the E-mail Accounts page's list when that page is shown.
    virtual void RefillAccountsPage() = 0;
    // True while a page runs a batch or a modal dialog is open.
    virtual bool AutomationBusy() const = 0;
};

class TFLQuillon {
  public:
    // window: borrowed, may be null (no page to show or refill).
    explicit TFLQuillon(IAutomationWindow* window) : window_(window) {}

    // AccountType atEudora or atOutlook: the first account of that kind whose
    // name equals Name (letter case counting) answers with its local host and
    // port; without one, the kind's stored record of that name is taken over
    // (its UID and local port kept) or a new one is made, with the caller's
    // server and port, switched on and saved; IsNew tells which. Any other
    // kind leaves the record as it is. The text fields are trimmed and
    // checked as the account dialog does (xqvUtils::CheckAccountField; only
    // the display name and the e-mail address may be empty), and
    // the server may not be one of the program's own listeners; the new
    // account's local port is one no stored record holds, or, when no such
    // port is free, the port of the record freed longest ago by DeleteAccount
    // that no account holds again, and that record is then deleted. Throws
    // std::runtime_error with the reason (a refused input, with the dialog's
    // text; no free port; a listener that cannot start); the list and the
    // registry are then as they were.
    void GetAccountSettings(TAccountSettings& account);
    // The main window's id, after the E-mail Accounts page was opened.
    int32_t ShowAccounts();
    // Frees the first account of the kind with that name, trimmed and checked
    // as GetAccountSettings takes it (its listener stops, it is saved, its
    // record and local port stay for the next start); nothing when there is
    // none or the kind is unknown.
    void DeleteAccount(const std::string& acc, int32_t aType);

  private:
    template <class T>
    void GetSettings(TAccountSettings& account);
    template <class T>
    void Delete(const std::string& acc);
    void Refill();
    // A free local port for a new account; reclaimed names the freed record
    // whose port it is, when it is one.
    int32_t NewLocalPort(const xqvAccountList::TAccountList& list, std::string& reclaimed) const;

    IAutomationWindow* window_;
    // The records DeleteAccount freed in this run, the oldest first.
    std::vector<std::string> freed_;
};

class TAutomationServer {
  public:
    // busyRetry: how often a waiting call asks the window again.
    TAutomationServer(platform::messages::IDispatcher& dispatcher, IAutomationWindow* window,
                      std::chrono::milliseconds busyRetry = kBusyRetry);
    ~TAutomationServer();
    TAutomationServer(const TAutomationServer&) = delete;
    TAutomationServer& operator=(const TAutomationServer&) = delete;

    // Takes the bus name. False with the reason when there is no session bus
    // or another process owns the name.
    bool Open(std::string* error = nullptr);
    bool IsOpen() const;

  private:
    // Runs work on the main thread once the window is not busy; throws when
    // the server closes first.
    void RunWhenIdle(const std::function<void()>& work, const std::stop_token& stop);

    platform::messages::IDispatcher& dispatcher_;
    IAutomationWindow* window_;
    std::chrono::milliseconds busyRetry_;
    TFLQuillon object_;
    std::unique_ptr<platform::bus::TBusService> service_;
};

// "/regserver": writes the service file for programFile. Throws
// std::runtime_error with the reason when it cannot.
void RegisterServer(const std::string& programFile);
// "/unregserver": removes the service file. Throws std::runtime_error with
// the reason when it cannot.
void UnregisterServer();

}  // namespace xqvAutomate
