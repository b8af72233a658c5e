// The Qt half of the program's start-up: the application object's settings,
// the main-thread dispatcher on the Qt loop, the message boxes of the core, the
// accounts' download progress pop-ups, the splash, the main window and the
// loop itself. Without a display (the offscreen platform) message boxes go to
// the program log instead of waiting for a user who cannot see them.
//
// A stop signal (SIGTERM, SIGHUP, SIGINT: the end of the desktop session) is
// the end-of-session query. Refused while a POP3 session runs, the stop is
// kept and finishes by itself once no session runs, or is forced after the
// stop wait or at the next signal; a forced stop releases the learner and
// offers no mail-client restart, like an accepted one. Whatever box or dialog
// is up when the signal comes is closed (as if cancelled), no box comes up
// after it, and the query runs once the main loop runs again: a box of the
// start-up never holds the stop.
//
// Threads: GUI thread only. Ownership: owns the dispatcher, the splash, the
// main window and the tooltip filter; the QApplication belongs to main().
#pragma once

#include <QPointer>
#include <chrono>
#include <memory>
#include <string>

#include "core/Quillon/Quillon.h"
#include "core/xqvPrompt/Prompt.h"
#include "ui/xqvClientRestart/xqvClientRestart.h"

class QSocketNotifier;
class QTimer;

namespace xqvSplashForm {
class TSplashForm;
}
namespace xqvHints {
class THintFilter;
}

namespace xqvMainForm {
class TFarlakeQuillonMainForm;
}
namespace xqvUpdateCheck {
class TBrowserNotice;
}

namespace QtAdapter {

class TQtDispatcher;

// Message boxes as plain text the user can select and copy, skinned like the
// main window's. A confirmation question has No as its default button: Enter
// never confirms what the question warns about.
class TQtPrompt final : public xqvPrompt::IPrompt {
  public:
    // showHeadless: the boxes come up on the offscreen platform too (tests
    // answer them); otherwise they go to standard error there.
    explicit TQtPrompt(bool showHeadless = false) : showHeadless_(showHeadless) {}
    xqvPrompt::TPromptResult MessageBox(const std::string& caption, const std::string& text,
                                        xqvPrompt::TPromptKind kind,
                                        xqvPrompt::TPromptButtons buttons) override;
    bool ShowsBoxes() const override;
    // The program is stopping: from now on the texts go to the program log.
    void Quiet() { quiet_ = true; }

  private:
    bool showHeadless_;
    bool quiet_ = false;
};

// True on a platform where no one sees the windows.
bool Headless();

// How long a refused stop waits for the running POP3 sessions to end.
inline constexpr std::chrono::milliseconds kStopWait{60000};

class TQtProgramHost final : public Quillon::IProgramHost {
  public:
    explicit TQtProgramHost(std::chrono::milliseconds stopWait = kStopWait);
    ~TQtProgramHost() override;

    void InitApplication() override;
    void CreateSplash() override;
    void ProcessMessages(std::chrono::milliseconds maxWait) override;
    void FreeSplash() override;
    void CreateMainWindow(Quillon::TProgram& program) override;
    bool NewAccountsProtected() const override;
    void BringToFront() override;
    bool StartMinimised() override;
    int RunMessageLoop() override;
    void ShowError(const std::string& text) override;

    xqvMainForm::TFarlakeQuillonMainForm* MainForm() const { return mainForm_.get(); }

  private:
    void OnSessionEndSignal();
    // Runs the stops the signals asked for once the main loop runs and no
    // box is up; until then it looks again from the loop that runs.
    void RunSignalledStops();
    // One signal's stop: the end-of-session query, or the forced stop.
    void StopBySignal();
    // Ends the kept stop once no session runs, or forces it after the wait.
    void CheckPendingStop();

    std::chrono::milliseconds stopWait_;
    std::unique_ptr<TQtDispatcher> dispatcher_;
    TQtPrompt prompt_;
    std::unique_ptr<xqvUpdateCheck::TBrowserNotice> browserNotice_;
    xqvClientRestart::TMailClients mailClients_;
    std::unique_ptr<xqvHints::THintFilter> hints_;
    std::unique_ptr<xqvSplashForm::TSplashForm> splash_;
    std::unique_ptr<xqvMainForm::TFarlakeQuillonMainForm> mainForm_;
    std::unique_ptr<QSocketNotifier> signals_;
    std::unique_ptr<QTimer> stopTimer_;  // runs while a refused stop waits
    std::chrono::steady_clock::time_point stopDeadline_;
    int signalledStops_ = 0;                  // signals not yet acted on
    std::unique_ptr<QTimer> signalledTimer_;  // runs while they wait
    bool inLoop_ = false;                     // RunMessageLoop's loop runs
};

}  // namespace QtAdapter
