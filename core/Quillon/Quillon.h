// The tray program's main routine: brings quillon up in a fixed order, makes
// sure one instance runs per user session, and takes it down again in order.
//
//   1. register the activation message; note the start time
//   2. take the single-instance lock; when another instance holds it, wake
//      that one (activation message to its main window) and end, or say on
//      standard error that it cannot be reached and end with 1; without a
//      session bus, start one of our own in the runtime folder
//   3. initialise the application (tooltips, the main-thread dispatcher);
//      "/regserver" and "/unregserver" write or remove the automation
//      server's service file and end, every other start refreshes it;
//      from here on storage problems are shown to the user
//   4. create the options store (data folder, learner; the stores are made
//      but not read yet)
//   5. show the splash unless switched off
//   6. create the account list (listeners of the enabled accounts start),
//      then open the stores: however much they hold, the listeners accept
//      at once, and a session's calls on the main thread wait for the stores
//      (or read them, should a loop serve them sooner); what steps 3 to 6
//      have to tell the user (storage problems, moved ports) is shown once
//      the stores are read, so that no box waiting for the user holds them
//   7. create the main window; bring it to the front on "/shortcut" or when
//      new accounts were protected, otherwise start in the tray (minimised
//      where there is none); say on standard error where each account
//      listens, and how to open the window (StartLines)
//   8. keep the splash until 3000 ms after step 1, then run the message loop
//
// No Qt here: the windows and the event loop come from an IProgramHost that the
// user interface supplies. Threads: main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/xqvUtils/ProgramNames.h"

namespace platform::bus {
class TInstanceLock;
class TOwnSessionBus;
}  // namespace platform::bus
namespace xqvOptions {
class TOptions;
}
namespace xqvAccountList {
class TAccountList;
}
namespace xqvEngine {
class TScoringDaemon;
}

namespace Quillon {

inline constexpr const char* kApplicationTitle = "Farlake Quillon";
inline constexpr std::chrono::milliseconds kSplashMinimum{3000};

// The automation server's switches ("/" or "-", any case).
enum class TRegistrationSwitch { None, RegServer, UnregServer, Automation, Embedding };
TRegistrationSwitch FindRegistrationSwitch(const std::vector<std::string>& args);
// True when any argument holds "/shortcut" (case-sensitive, anywhere in it).
bool HasShortcutSwitch(const std::vector<std::string>& args);

// The number of the activation message in this process (the same in every
// process). Registered by ProgramMain; RegisterWindowMessage works before too.
uint32_t ActivationMessageId();

// Sends the activation message to the running instance's main window and waits
// for it to be handled. An instance still starting gets timeout to put its
// window on the bus. False, with why (may be null), when no main window was
// found in that time or it did not answer.
bool ActivateRunningInstance(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                             std::string* why = nullptr);

class TProgram;

// The user-interface half of the start-up: windows and event loop.
class IProgramHost {
  public:
    IProgramHost() = default;
    virtual ~IProgramHost() = default;
    IProgramHost(const IProgramHost&) = delete;
    IProgramHost& operator=(const IProgramHost&) = delete;

    // Tooltips, the application object and the main-thread dispatcher.
    virtual void InitApplication() = 0;
    virtual void CreateSplash() = 0;
    // Processes pending window messages, waiting at most maxWait for some.
    virtual void ProcessMessages(std::chrono::milliseconds maxWait) = 0;
    virtual void FreeSplash() = 0;
    // Creates the main window (which may protect new accounts); it calls
    // program.Shutdown() when it closes.
    virtual void CreateMainWindow(TProgram& program) = 0;
    // Set by the main window when it switched on protection for new accounts.
    virtual bool NewAccountsProtected() const = 0;
    virtual void BringToFront() = 0;
    // Minimises the window to the tray, or, without a tray, as an ordinary
    // window; true when it went to the tray.
    virtual bool StartMinimised() = 0;
    // Runs until the main window has closed; returns the exit code.
    virtual int RunMessageLoop() = 0;
    // A plain message box.
    virtual void ShowError(const std::string& text) = 0;
};

// Milliseconds of a monotonic clock; injectable so tests need not wait.
using TTickSource = std::function<int64_t()>;
int64_t SteadyTicks();

struct TStartupSettings {
    // The quillon program file, for the options store and the command the
    // session bus starts quillon with.
    std::string ProgramFile;
    TTickSource Ticks = SteadyTicks;
    std::chrono::milliseconds SplashMinimum = kSplashMinimum;
    std::chrono::milliseconds ActivateTimeout{5000};
    // The dbus-daemon program started when there is no session bus; empty:
    // none is started.
    std::string BusDaemon;
};

// What the running program owns, freed in the stop order.
class TProgram {
  public:
    TProgram();
    ~TProgram();  // Shutdown()
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // Frees the account list (listeners stopped, accounts saved), then the
    // scoring daemon, then the options store (learner stopped, stores closed), then gives up the
    // instance lock. Each step's errors are ignored; a second call does nothing.
    void Shutdown();

    xqvOptions::TOptions* Options() const { return options_.get(); }
    xqvAccountList::TAccountList* Accounts() const { return accounts_.get(); }
    platform::bus::TInstanceLock& Lock() const { return *lock_; }

    // The session bus this start brought (none when it found one), ended
    // last, when the object goes: the windows leave it first.
    std::unique_ptr<platform::bus::TOwnSessionBus> bus_;
    std::unique_ptr<xqvOptions::TOptions> options_;
    // Started once the rules folder is put right, stopped once no session runs.
    std::unique_ptr<xqvEngine::TScoringDaemon> scorer_;
    std::unique_ptr<xqvAccountList::TAccountList> accounts_;

  private:
    std::unique_ptr<platform::bus::TInstanceLock> lock_;
};

// Where a start leaves the main window.
enum class TWindowPlace { Front, Tray, Minimised };

// What a start says once the accounts and the main window are up: a line per
// account naming it and whether its listener runs, and where (the address and
// port its mail client is to use); that there is none yet; and, unless the
// window is in front, how to open it.
std::vector<std::string> StartLines(const xqvAccountList::TAccountList& accounts,
                                    TWindowPlace window);

// Runs the program: the steps above, then the message loop. Returns the exit
// code. An error of any step is shown as "ERR: " and its message, and ends
// the program with 1. The program object lives in the caller's frame so the
// user interface can reach it; it is shut down before this returns.
int ProgramMain(const std::vector<std::string>& args, IProgramHost& host, TProgram& program,
                const TStartupSettings& settings);

}  // namespace Quillon
