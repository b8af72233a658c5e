// TFarlakeQuillonMainForm: the tray program's main window. It hosts one page at
// a time beside the navigation panel, owns the tray icon and its menu, takes
// the program messages (full stores, the activation of a second start, the end
// of the desktop session, a close from outside) and ends the program when it
// closes. It is published on the session bus under its class name, so that a
// second start and the uninstaller can reach it, and it holds the program's
// automation server, through which the plug-ins reach quillon.
//
// Threads: GUI thread only. Messages from other processes arrive through the
// bus window on this thread; session threads reach it through the options
// store's program messages.
// Ownership: start-up creates it and keeps it until the loop ends; it owns its
// page, the close dialog, the tray icon, the quarantine notice, its bus
// window and the automation server. It borrows the options store and the
// account list, which start-up hands it and frees only after it has closed
// (closing lets go of both).
#pragma once

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "core/xqvAutomate/xqvAutomate.h"
#include "core/xqvOptions/xqvOptions.h"
#include "platform/messages/Dispatcher.h"
#include "ui/xqvMainForm/MainFormLogic.h"

class QAction;
class QFrame;
class QMenu;
class QPushButton;
class QTimer;

namespace platform::bus {
class TBusWindow;
}
namespace xqvAccountList {
class TAccountList;
}
namespace xqvWarningForm {
class TWarningForm;
}
namespace xqvQuarantineNotificationForm {
class TQuarantineNotice;
}
namespace xqvUpdateCheck {
class TUpdateCheck;
class TWebPages;
}  // namespace xqvUpdateCheck

namespace xqvMainForm {

class TCloseDialog;

// Process-wide values of the main window.
extern bool ProgramEnding;         // the program is closing for good; never cleared
extern bool NewAccountsProtected;  // ProtectNewAccounts switched protection on
extern QPointer<xqvWarningForm::TWarningForm> WarningPopup;  // the open warning, or none

class TFarlakeQuillonMainForm;

// Pages register here as they are built; a number without a factory has no
// page yet and its button stays disabled. An empty factory takes a page away.
// The factory makes the page with the main window as its owner; the page
// reaches the stores and the accounts through owner.Options() and
// owner.Accounts(), and calls owner.EnableNavigation around long work.
using TPageFactory = std::function<QWidget*(TFarlakeQuillonMainForm& owner)>;
void RegisterPage(TPage page, TPageFactory factory);
bool PageExists(TPage page);

// The frames of the tray icon's three image sets (our own artwork).
QIcon TrayFrame(xqvOptions::TTrayIconList list, int frame);

// What the main window works with; all of it borrowed.
struct TMainFormSettings {
    // The tray state and the end-of-session count come from it (none: no
    // tray state, and the end of the session is never refused).
    xqvOptions::TOptions* Options = nullptr;
    // The accounts ProtectNewAccounts looks at (none: nothing to protect).
    xqvAccountList::TAccountList* Accounts = nullptr;
    // The main-thread dispatcher the bus window and the automation server
    // run their calls on (none: neither is published).
    platform::messages::IDispatcher* Dispatcher = nullptr;
    // The program's stop order, run once when the window has agreed to close.
    std::function<void()> OnClosed = {};
};

class TFarlakeQuillonMainForm : public QWidget,
                                public xqvOptions::IMainWindow,
                                public xqvOptions::ITrayIcon,
                                public xqvAutomate::IAutomationWindow {
    Q_OBJECT
  public:
    explicit TFarlakeQuillonMainForm(TMainFormSettings settings, QWidget* parent = nullptr);
    ~TFarlakeQuillonMainForm() override;

    // What the pages work with; null when the window was made without them,
    // and once it has closed.
    xqvOptions::TOptions* Options() const { return options_; }
    xqvAccountList::TAccountList* Accounts() const { return accounts_; }

    void ShowPage(TPage page);
    void EnableNavigation(bool on);
    // New Outlook Express accounts are protected (by the account list) and,
    // when there were any, the window comes up with a warning that says so.
    void ProtectNewAccounts();
    // Brings the window back from the tray (or from a normal minimise).
    void RestoreFromTray();
    void MinimiseToTray();
    void BringToFront();

    // One window message, from the bus or from the options store.
    void HandleMessage(platform::messages::TMessage& message);
    // The end of the desktop session: refused (0) while a POP3 session runs,
    // unless forced; otherwise (1) the learner is released, no mail-client
    // restart is offered, and the window closes from the loop without asking.
    int32_t EndSession(bool force);

    // xqvOptions::IMainWindow
    void ProgramMessage(platform::messages::TMessage& message) override { HandleMessage(message); }
    std::vector<xqvOptions::IProgramMessageReceiver*> OwnedForms() override;
    // xqvOptions::ITrayIcon
    void SetPendingPage(TPage page) override { tray_.PendingPage = page; }
    void SetIconList(xqvOptions::TTrayIconList list) override;
    void SetHint(const std::string& hint) override;
    void ShowQuarantineNotice() override;
    // xqvAutomate::IAutomationWindow
    int32_t ShowAccountsPage() override;
    // Sends the page the reload message (1331), which it answers by refilling.
    void RefillAccountsPage() override;
    bool AutomationBusy() const override;

    // Whether a system tray exists; tests and platforms without one say no.
    bool TrayAvailable() const;
    // How often a window minimised without a tray looks for one.
    static constexpr int kTrayWatchMs = 1000;
    // True once the window has agreed to close and the program was taken down.
    bool Closed() const { return closed_; }
    const TTrayState& TrayState() const { return tray_; }
    QWidget* CurrentPage() const { return currentPage_; }
    // The number of the page shown; None before the first.
    TPage ShownPage() const;
    TCloseDialog* CloseDialog();
    // Picks the close dialog's answer instead of asking (tests and tools).
    std::function<TCloseChoice()> AskClose;
    // Opens the help at the page shown; Help is disabled without it.
    std::function<void()> OpenHelp;
    // Runs the update check once, when UpdateTimer fires.
    std::function<void()> UpdateCheck;
    // The update check behind UpdateCheck, and the web pages of the menu.
    xqvUpdateCheck::TUpdateCheck& Updates() { return *updateCheck_; }
    xqvUpdateCheck::TWebPages& WebPages() { return *webPages_; }

    QFrame* NavigationPanel = nullptr;
    std::array<QPushButton*, kNavButtons.size()> NavButtons{};
    QWidget* pnlMain = nullptr;
    QSystemTrayIcon* spTrayIcon = nullptr;
    QMenu* PopupMenuXP = nullptr;
    QTimer* UpdateTimer = nullptr;
    QTimer* AnimationTimer = nullptr;
    // Runs while the window is minimised for want of a tray.
    QTimer* TrayWatchTimer = nullptr;
    QAction *aRestore = nullptr, *aQuarantine = nullptr, *aDeliveryLog = nullptr,
            *aOptions = nullptr, *aAbout = nullptr, *aHelp = nullptr, *aWebHome = nullptr,
            *aWebProduct = nullptr, *aUpdates = nullptr, *aSupport = nullptr, *aExit = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void btnOptionsClick(TPage tag);
    void Activate();
    void ShowStoreWarning(uint32_t msg);
    void FormClose();
    void UpdateNavigation();
    void AnimateTray();
    // Puts the window in a tray that has appeared since it was minimised.
    void WatchForTray();
    // Detaches the window from the options store and forgets both borrowed objects.
    void LetGo();

    xqvOptions::TOptions* options_;
    xqvAccountList::TAccountList* accounts_;
    std::function<void()> onClosed_;
    bool closed_ = false;
    bool navigationOn_ = true;
    TTrayState tray_;
    TPageGuard guard_;
    QPointer<QWidget> currentPage_;
    TCloseDialog* closeDialog_ = nullptr;
    std::unique_ptr<xqvQuarantineNotificationForm::TQuarantineNotice> notice_;
    std::unique_ptr<platform::bus::TBusWindow> busWindow_;
    std::unique_ptr<xqvAutomate::TAutomationServer> automation_;
    std::unique_ptr<xqvUpdateCheck::TWebPages> webPages_;
    std::unique_ptr<xqvUpdateCheck::TUpdateCheck> updateCheck_;
};

}  // namespace xqvMainForm
