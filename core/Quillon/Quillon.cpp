#include "core/Quillon/Quillon.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "core/Quillon/StorageNotice.h"
#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvAutomate/xqvAutomate.h"
#include "core/xqvEngine/ScoringDaemon.h"
#include "core/xqvListener/xqvListener.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/bus/BusService.h"
#include "platform/bus/InstanceLock.h"
#include "platform/bus/OwnSessionBus.h"
#include "platform/bus/WindowBus.h"
#include "platform/files/TempFiles.h"
#include "platform/log/ProgramLog.h"
#include "platform/messages/Dispatcher.h"
#include "platform/text/Ascii.h"

namespace Quillon {

using platform::text::EqualsNoCase;

namespace {

uint32_t gActivationMessageId = 0;

// Without a session bus (a shell with no login session) nothing could reach
// this instance: no second start, no setup or unquill1, no plug-in. It brings
// its own, where they all look; the registration switches need none.
void StartOwnBus(const std::vector<std::string>& args, TProgram& program,
                 const TStartupSettings& settings) {
    if (settings.BusDaemon.empty()) return;
    const TRegistrationSwitch registration = FindRegistrationSwitch(args);
    if (registration == TRegistrationSwitch::RegServer ||
        registration == TRegistrationSwitch::UnregServer)
        return;
    std::string why;
    program.bus_ = platform::bus::TOwnSessionBus::StartWhenMissing(settings.BusDaemon, &why);
    if (!why.empty())
        platform::log::TellFailure(
            "Quillon", why + "; a second start, setup and unquill1 cannot reach this quillon");
}

}  // namespace

TRegistrationSwitch FindRegistrationSwitch(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
        std::string word = arg.substr(1);
        if (EqualsNoCase(word, "REGSERVER")) return TRegistrationSwitch::RegServer;
        if (EqualsNoCase(word, "UNREGSERVER")) return TRegistrationSwitch::UnregServer;
        if (EqualsNoCase(word, "AUTOMATION")) return TRegistrationSwitch::Automation;
        if (EqualsNoCase(word, "EMBEDDING")) return TRegistrationSwitch::Embedding;
    }
    return TRegistrationSwitch::None;
}

bool HasShortcutSwitch(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (arg.find("/shortcut") != std::string::npos) return true;
    return false;
}

uint32_t ActivationMessageId() {
    return gActivationMessageId ? gActivationMessageId
                                : platform::bus::RegisterWindowMessage(kActivateMessageName);
}

bool ActivateRunningInstance(std::chrono::milliseconds timeout, std::string* why) {
    // A first instance still starting (its bus, its stores) has no main window yet.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!platform::bus::FindWindow(kMainFormClass)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string reason;
            if (why)
                *why = platform::bus::SessionBusReachable(&reason)
                           ? "its window is not on this session bus"
                           : reason;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (platform::bus::SendWindowMessage(kMainFormClass, ActivationMessageId(), 0, 0, timeout))
        return true;
    if (why) *why = "its window did not answer";
    return false;
}

int64_t SteadyTicks() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TProgram::TProgram()
    : lock_(std::make_unique<platform::bus::TInstanceLock>(kSingleInstanceMutexName)) {}

TProgram::~TProgram() { Shutdown(); }

void TProgram::Shutdown() {
    try {
        accounts_.reset();
    } catch (...) {
        platform::log::LogCurrentException("Quillon", "TProgram::Shutdown");
    }
    try {
        scorer_.reset();
    } catch (...) {
        platform::log::LogCurrentException("Quillon", "TProgram::Shutdown");
    }
    try {
        options_.reset();
    } catch (...) {
        platform::log::LogCurrentException("Quillon", "TProgram::Shutdown");
    }
    lock_->Release();
}

std::vector<std::string> StartLines(const xqvAccountList::TAccountList& accounts,
                                    TWindowPlace window) {
    std::vector<std::string> lines;
    for (int i = 0; i < accounts.Count(); ++i) {
        const xqvAccounts::TAccount* account = accounts.GetAccount(i);
        const std::string name =
            "quillon: account \"" + account->GetName() + "\" (" + account->GetTypeName() + ")";
        const auto* pop3 = dynamic_cast<const xqvAccounts::TPOP3Account*>(account);
        if (const xqvListener::TListener* listener = pop3 ? pop3->GetListener() : nullptr) {
            lines.push_back(name + " listens on " + xqvListener::kListenAddress + ":" +
                            std::to_string(listener->LocalPort()) +
                            ": point its mail client there");
        } else if (account->GetEnabled()) {
            lines.push_back(name + " is switched on, but its listener did not start");
        } else {
            lines.push_back(name + " is switched off: no listener");
        }
    }
    if (accounts.Count() == 0) {
        lines.emplace_back(
            "quillon: no accounts yet: the E-mail Accounts page of its window adds one");
    }
    if (window == TWindowPlace::Tray) {
        lines.emplace_back(
            "quillon: runs in the tray: double-click its icon, or start quillon again, to open "
            "its window");
    } else if (window == TWindowPlace::Minimised) {
        lines.emplace_back(
            "quillon: runs with its window minimised, as there is no system tray: start quillon "
            "again to open it (its icon goes to the tray once one appears)");
    }
    return lines;
}

int ProgramMain(const std::vector<std::string>& args, IProgramHost& host, TProgram& program,
                const TStartupSettings& settings) {
    try {
        gActivationMessageId = platform::bus::RegisterWindowMessage(kActivateMessageName);
        const int64_t startTicks = settings.Ticks();

        std::string reason;
        switch (program.Lock().Acquire(&reason)) {
            case platform::bus::TLockResult::Acquired:
                break;
            case platform::bus::TLockResult::AlreadyRunning: {
                std::string why;
                if (ActivateRunningInstance(settings.ActivateTimeout, &why)) return 0;
                platform::log::TellFailure(
                    "Quillon", "quillon already runs, but this start cannot reach its window (" +
                                   why +
                                   "); it was started with another session bus, or is "
                                   "still starting");
                return 1;
            }
            case platform::bus::TLockResult::Failed:
                // Running anyway would give two instances fighting over the ports.
                host.ShowError("ERR: " + reason);
                return 1;
        }
        StartOwnBus(args, program, settings);

        host.InitApplication();
        // From here on the user hears of settings and data that cannot be used.
        std::optional<TStorageNotice> storageNotice;
        if (auto* dispatcher = platform::messages::MainDispatcher())
            storageNotice.emplace(*dispatcher);
        // The automation server's own switches end the program here; any other
        // start refreshes the registration, and a failure of that stays silent.
        switch (FindRegistrationSwitch(args)) {
            case TRegistrationSwitch::RegServer:
                xqvAutomate::RegisterServer(settings.ProgramFile);
                program.Shutdown();
                return 0;
            case TRegistrationSwitch::UnregServer:
                xqvAutomate::UnregisterServer();
                program.Shutdown();
                return 0;
            default:
                try {
                    xqvAutomate::RegisterServer(settings.ProgramFile);
                } catch (...) {
                    // Bus activation then starts an older program, or none;
                    // this start runs all the same.
                    platform::log::LogCurrentException(
                        "Quillon", "refreshing the automation server's bus service");
                }
                break;
        }

        // What start-up has to tell (a storage problem, a moved port, a
        // listener that did not start) waits until the stores are read: the
        // user may leave a box up for hours, and the mail must not wait for it.
        std::optional<xqvPrompt::TPromptBatch> startupBoxes;
        startupBoxes.emplace();
        // Messages that killed runs left in the clear go; a running
        // process's folder is locked and stays.
        platform::files::RemoveStaleTempFolders();
        program.options_ = std::make_unique<xqvOptions::TOptions>(settings.ProgramFile,
                                                                  xqvXMLStorage::TOpening::Later);
        // The daemon never scores as root: it would score as nobody, who
        // cannot read root's learning database, so root keeps the script.
        if (::geteuid() != 0) {
            program.scorer_ =
                std::make_unique<xqvEngine::TScoringDaemon>(program.options_->ProgramFolder());
        } else {
            std::fputs(
                "quillon: running as root: the resident scorer is not started, so every message "
                "is scored by a whole run of the scoring script (seconds each); start quillon as "
                "an ordinary user for the fast road\n",
                stderr);
        }

        bool splash = !xqvOptions::TOptions::GetDisableSplash();
        if (splash) {
            host.CreateSplash();
            host.ProcessMessages(std::chrono::milliseconds(0));
        }

        program.accounts_ = std::make_unique<xqvAccountList::TAccountList>();
        // Listening first: reading large stores takes seconds on a busy
        // machine, and a client refused meanwhile reports a failed fetch.
        program.options_->Stores().OpenStores();
        startupBoxes.reset();

        host.CreateMainWindow(program);

        TWindowPlace window = TWindowPlace::Front;
        if (HasShortcutSwitch(args) || host.NewAccountsProtected())
            host.BringToFront();
        else
            window = host.StartMinimised() ? TWindowPlace::Tray : TWindowPlace::Minimised;
        // Gone already when the session ended while the window was made.
        if (program.accounts_) {
            for (const std::string& line : StartLines(*program.accounts_, window))
                std::fprintf(stderr, "%s\n", line.c_str());
        }

        if (splash) {
            // Measured from the start, not from when the splash appeared; the
            // absolute distance ends the wait at once if the clock jumps back.
            const int64_t minimum = settings.SplashMinimum.count();
            for (;;) {
                int64_t elapsed = std::llabs(settings.Ticks() - startTicks);
                if (elapsed >= minimum) break;
                host.ProcessMessages(std::chrono::milliseconds(minimum - elapsed));
            }
            host.FreeSplash();
        }

        int code = host.RunMessageLoop();
        program.Shutdown();
        return code;
    } catch (const std::exception& e) {
        host.ShowError(std::string("ERR: ") + e.what());
    } catch (...) {
        host.ShowError("ERR: unknown error");
    }
    program.Shutdown();
    return 1;
}

}  // namespace Quillon
