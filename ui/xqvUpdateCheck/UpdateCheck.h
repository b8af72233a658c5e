// The main window's once-per-run update check: the dispatch service's status
// line names the newest program and the newest rules; a newer program is
// offered for download (the user's Yes opens the program-updates page), newer
// rules are installed silently by the rules update. A reply that fails, is
// empty or names no version offers nothing and changes nothing.
//
// Threads: GUI thread only. The status line and the rules update run on
// threads of their own, whose results come back through the check's own
// dispatcher on the GUI thread, so the window never waits for the network and
// no nested event loop runs (apart from the offer's message box).
// Ownership: the main window owns the check; destroying it cancels what still
// runs and waits for its threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/xqvRules/RulesUpdateThread.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "ui/xqvUpdateCheck/WebPages.h"

namespace InetDownloads {
class TDownloadThread;
}
namespace QtAdapter {
class TQtDispatcher;
}

namespace xqvUpdateCheck {

inline constexpr const char* kNewVersionText =
    "New Quillon version available.\r\nWould you like to download it now?";

// Versions are major * 100 + minor (105: 1.5).
int32_t ProgramVersionNumber(const std::string& programFile);

struct TLatestVersions {
    std::optional<int32_t> Program;  // field 0, when it is a number
    std::optional<int32_t> Rules;    // field 2, when it is a number
};
TLatestVersions ParseLatestVersions(std::string_view statusLine);

enum class TUpdateCheckKind {
    NotAsked,       // the option is off, or no connection: nothing was asked
    NewProgram,     // a newer program exists (the rules are not looked at)
    NewRules,       // newer rules exist; the rules update runs
    UpToDate,       // neither is newer
    CouldNotCheck,  // no usable reply; Reason says why
};

struct TUpdateCheckResult {
    TUpdateCheckKind Kind = TUpdateCheckKind::NotAsked;
    int32_t OwnProgram = 0;
    int32_t InstalledRules = 0;
    TLatestVersions Latest;
    std::string Reason;  // for CouldNotCheck and NotAsked
};

// What a reply means for a program of version own with the rules installed.
// A field that is not a number tells nothing, so it offers nothing; a reply
// where neither field is a number could not be checked.
TUpdateCheckResult DecideUpdate(std::string_view reply, int32_t own, int32_t installedRules,
                                const std::string& why = {});

struct TUpdateCheckSettings {
    // The program file: its version is compared, its folder holds the rules.
    std::string ProgramFile = {};
    InetDownloads::TDownloadLimits Limits = {};
    // Where the check's outcome and the rules update's result go (tests, the
    // log); both run on the GUI thread.
    std::function<void(const TUpdateCheckResult&)> OnChecked = {};
    std::function<void(const xqvRules::TRulesUpdateResult&)> OnRulesUpdated = {};
};

class TUpdateCheck {
  public:
    explicit TUpdateCheck(TUpdateCheckSettings settings);
    ~TUpdateCheck();
    TUpdateCheck(const TUpdateCheck&) = delete;
    TUpdateCheck& operator=(const TUpdateCheck&) = delete;

    // The check; runs once per object, later calls do nothing.
    void Run();
    bool Ran() const { return ran_; }
    // Whether a download or a rules update is still under way.
    bool Busy() const;

  private:
    void ReplyArrived(const std::string& reply, const std::string& why);
    void Finish(const TUpdateCheckResult& result);

    TUpdateCheckSettings settings_;
    bool ran_ = false;
    std::unique_ptr<QtAdapter::TQtDispatcher> dispatcher_;
    // Declared after the dispatcher, so they go (and their threads end) first.
    TWebPages webPages_;
    std::unique_ptr<InetDownloads::TDownloadThread> download_;
    std::unique_ptr<xqvRules::TRulesUpdateThread> rules_;
    bool downloading_ = false;
    bool updatingRules_ = false;
};

}  // namespace xqvUpdateCheck
