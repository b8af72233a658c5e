// The running tray program as the installer and the uninstaller meet it:
// whether it runs, whether it can be reached over the session bus, and
// closing it for the user the way the end of a desktop session does
// (activation message, end of session, close; each send with a time limit).
//
// Threads: any thread but one whose dispatcher the tray program waits for;
// every call blocks its caller.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "setup/installer/Installation/MessageBox.h"

namespace Installation {

struct TCloseSettings {
    // The pauses between the messages that close it.
    std::chrono::milliseconds ActivatePause{1000};
    std::chrono::milliseconds QueryPause{1000};
    std::chrono::milliseconds ClosePause{2000};
    // Longest wait for it to answer one message.
    std::chrono::milliseconds SendTimeout{5000};
    // Once it agreed to end: how long its own shutdown may take (it stops its
    // listeners, gives Outlook Express its servers back, stops the learner).
    std::chrono::milliseconds ShutdownLimit{60000};
};

// Its main window is on the session bus, or its single-instance lock is held
// (it is still taking itself down, or it serves a bus this process cannot
// reach).
bool MainProgramRunning();

// Empty when its main window can be reached over the session bus; otherwise
// why not (no session bus here, or it is not on this one).
std::string MainProgramUnreachable();

// Asks it to close and, unless it refused (a mail session is running), waits
// at most ShutdownLimit for it to let go of its lock.
void CloseMainProgram(const TCloseSettings& settings);

// A message box: its text, icon and buttons; the answer.
using TAskUser =
    std::function<TBoxAnswer(const std::string& text, TBoxKind kind, TBoxButtons buttons)>;

// "Farlake Quillon is running ... cannot reach it ..." for the program named
// ("the uninstall program", "Setup"): what the user is told at once when the
// running tray program cannot be closed for them, and what to do.
std::string UnreachableText(const std::string& why, const std::string& program);

// While it runs: when it can be reached, question (Yes and No) is asked and
// Yes closes it; when it cannot, UnreachableText says so at once (Retry and
// Cancel) and Retry looks again. True once it no longer runs; false when the
// user chose No or Cancel.
bool OfferToClose(const TAskUser& ask, const std::string& question, const std::string& program,
                  const TCloseSettings& settings);

}  // namespace Installation
