// TClientRestartForm: the notice that a running mail client must be shut down
// after its accounts were pointed at the listeners or given their own servers
// back, and that closes it when the user confirms and, when asked, starts it
// again from the program path registered for it.
//
// A client runs while a process owns its main window class on the session bus
// (or, for Eudora and Outlook, its automation object); Eudora and Outlook are
// asked to close through their automation objects, Outlook Express gets
// WM_CLOSE. The wait for the client to go is polled by a timer inside the
// dialog's own loop, so the program goes on meanwhile; a client that has not
// closed when the wait ends is left running and the user is told.
//
// TMailClients is the program's xqvOE::IMailClients: it answers whether a
// client runs and shows the dialog for the restart offers of the core.
//
// Threads: GUI thread only. Ownership: the dialog is made for one offer with
// the main window as its owner and freed afterwards.
#pragma once

#include <QPointer>
#include <chrono>
#include <string>

#include "core/xqvOE/xqvOE.h"
#include "ui/ShapedForm/ShapedForm.h"

class QLabel;
class QPushButton;
class QTimer;

namespace xqvClientRestart {

using xqvOE::TClientKind;

// What identifies one mail client.
struct TClientInfo {
    const char* Name;         // as the user knows it
    const char* ProgID;       // its running automation object; nullptr: none
    const char* CloseMethod;  // the automation method that closes it
    const char* WindowClass;  // its main window
    const char* AppPathsKey;  // below HKEY_LOCAL_MACHINE; its default value is the program
    const char* Notice;
};
const TClientInfo& ClientInfo(TClientKind kind);

inline constexpr const char* kClosingText = "Closing client application";
inline constexpr const char* kStartingText = "Starting client application";

// How the close is waited for.
struct TRestartTimings {
    std::chrono::milliseconds Poll{100};         // how often the client's window is looked for
    std::chrono::milliseconds QuitRepeat{1000};  // Outlook is asked again this often
    std::chrono::milliseconds Call{2000};        // the longest wait for one close request
    std::chrono::milliseconds GiveUp{60000};     // the client is left running after this
};

// The message shown when the client did not close in time.
std::string NotClosedText(TClientKind kind);

// The program path of the Outlook Express key's value: everything up to each
// '%' cut off, and the Program Files folder put in front when no file is there.
std::string CompleteOutlookExpressPath(std::string registered, const std::string& programFiles);

bool IsClientRunning(TClientKind kind);

class TClientRestartForm : public ShapedForm::TShapedDialog {
    Q_OBJECT
  public:
    explicit TClientRestartForm(QWidget* owner, TRestartTimings timings = {});

    // Shows the kind's notice modally; OK closes the client (and starts it
    // again when restartAfterClose). Returns once the dialog has closed.
    void AskClientRestart(TClientKind kind, bool restartAfterClose);

    TClientKind ClientKind = TClientKind::Eudora;
    bool RestartAfterClose = false;
    // Whether the last close gave up with the client still running.
    bool TimedOut() const { return timedOut_; }

    QLabel* lblInfo = nullptr;
    QPushButton* dxButton2 = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void dxButton2Click();
    void CloseClient();
    void Poll();
    void Finish();
    void RestartStep();
    void SetInfo(const std::string& text);

    TRestartTimings timings_;
    QTimer* pollTimer_ = nullptr;
    std::chrono::steady_clock::time_point started_, lastQuit_;
    bool closing_ = false;
    bool timedOut_ = false;
};

// The program's mail clients: the session bus says which run, and the offers
// show the dialog owned by the main window. Where no one sees the windows
// (interactive false) an offer only says on standard error what it would ask,
// and the client is left alone.
class TMailClients final : public xqvOE::IMailClients {
  public:
    explicit TMailClients(bool interactive = true, TRestartTimings timings = {})
        : interactive_(interactive), timings_(timings) {}
    void SetInteractive(bool on) { interactive_ = on; }
    void SetOwner(QWidget* owner) { owner_ = owner; }

    bool IsClientRunning(TClientKind kind) override;
    void AskClientRestart(TClientKind kind, bool restartAfterClose) override;

  private:
    bool interactive_;
    QPointer<QWidget> owner_;
    TRestartTimings timings_;
};

}  // namespace xqvClientRestart
