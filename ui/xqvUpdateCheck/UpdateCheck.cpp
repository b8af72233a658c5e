/*
 * Runs one update check per object. Run turns away a switched-off option, a missing connection or
 * an empty dispatch address. Otherwise it starts a download thread that is given the object's
 * dispatcher and reports to ReplyArrived. ReplyArrived lets DecideUpdate weigh the reply against
 * the program file's version and the installed engine version. It then asks the user about a new
 * program or starts a rules update thread. Every check past the ran_ guard ends in Finish, and
 * downloading_ and updatingRules_ are what Busy reports.
 */
#include "ui/xqvUpdateCheck/UpdateCheck.h"

#include <cstdio>

#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/log/ProgramLog.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/InetDownloads/DownloadThread.h"
#include "shared/appver/appver.h"
#include "ui/QtAdapter/QtDispatcher.h"

namespace xqvUpdateCheck {

using xqvOptions::TOptions;

int32_t ProgramVersionNumber(const std::string& programFile) {
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    appver::GetFileVersion(programFile, major, minor, release, build);
    return major * 100 + minor;
}

TLatestVersions ParseLatestVersions(std::string_view statusLine) {
    // Field 0 is the newest program and field 2 the newest rules; field 1 is not read, and either
    // result may be empty.
    return {xqvRules::StatusLineNumber(statusLine, 0), xqvRules::StatusLineNumber(statusLine, 2)};
}

TUpdateCheckResult DecideUpdate(std::string_view reply, int32_t own, int32_t installedRules,
                                const std::string& why) {
    TUpdateCheckResult result;
    result.OwnProgram = own;
    result.InstalledRules = installedRules;
    // A reply of nothing but blanks and line breaks counts as no reply; the download's error text,
    // why, only chooses which reason is given.
    if (reply.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        result.Kind = TUpdateCheckKind::CouldNotCheck;
        result.Reason = why.empty() ? std::string("the update service sent no reply")
                                    : "the update service could not be asked: " + why;
        return result;
    }
    result.Latest = ParseLatestVersions(reply);
    const auto& latest = result.Latest;
    if (!latest.Program && !latest.Rules) {
        result.Kind = TUpdateCheckKind::CouldNotCheck;
        result.Reason = "the update service's reply names no version";
    } else if (latest.Program && own < *latest.Program) {
        result.Kind = TUpdateCheckKind::NewProgram;
    } else if (latest.Rules && installedRules < *latest.Rules) {
        result.Kind = TUpdateCheckKind::NewRules;
    } else {
        result.Kind = TUpdateCheckKind::UpToDate;
    }
    return result;
}

TUpdateCheck::TUpdateCheck(TUpdateCheckSettings settings)
    : settings_(std::move(settings)), dispatcher_(std::make_unique<QtAdapter::TQtDispatcher>()) {}

TUpdateCheck::~TUpdateCheck() {
    // Ends the rules update, then the download, while the dispatcher they report through still
    // exists.
    rules_.reset();
    download_.reset();
}

bool TUpdateCheck::Busy() const { return downloading_ || updatingRules_; }

void TUpdateCheck::Run() {
    // A second call returns at once and does not call OnChecked again.
    if (ran_) return;
    ran_ = true;
    // Kind stays NotAsked for the two exits that follow, where nothing is asked.
    TUpdateCheckResult result;
    if (!TOptions::GetAutoUpdate()) {
        result.Reason = "the automatic update check is off";
        Finish(result);
        return;
    }
    if (!InetDownloads::IsInternetConnected()) {
        result.Reason = "no Internet connection";
        Finish(result);
        return;
    }
    const std::string address = Affiliates::BuildDispatchURL(
        Affiliates::kCodesKey, Affiliates::PageCode::StatusLine, settings_.ProgramFile);
    if (address.empty()) {
        result.Kind = TUpdateCheckKind::CouldNotCheck;
        result.Reason = "the program file " + settings_.ProgramFile + " is missing";
        Finish(result);
        return;
    }
    // Set before the thread exists, so Busy is true from here until ReplyArrived clears it.
    downloading_ = true;
    download_ = std::make_unique<InetDownloads::TDownloadThread>(
        *dispatcher_, address, std::string(), nullptr,
        [this](const std::string& reply, const std::string& why) { ReplyArrived(reply, why); },
        settings_.Limits);
}

void TUpdateCheck::ReplyArrived(const std::string& reply, const std::string& why) {
    downloading_ = false;
    const TUpdateCheckResult result = DecideUpdate(
        reply, ProgramVersionNumber(settings_.ProgramFile), TOptions::GetEngineVersion(), why);
    switch (result.Kind) {
        case TUpdateCheckKind::NewProgram:
            // The message box blocks this handler; only Yes opens the page, and webPages_ starts
            // the browser on a thread of its own.
            if (xqvPrompt::ShowPrompt(kNewVersionText, xqvPrompt::TPromptKind::Information,
                                      xqvPrompt::TPromptButtons::YesNo) ==
                xqvPrompt::TPromptResult::Yes)
                webPages_.Open(WebPageKind::ProgramUpdates);
            break;
        case TUpdateCheckKind::NewRules: {
            // Stays true until the completion callback below runs on the GUI thread.
            updatingRules_ = true;
            xqvRules::TRulesUpdateSetup setup;
            setup.Limits = settings_.Limits;
            rules_ = std::make_unique<xqvRules::TRulesUpdateThread>(
                *dispatcher_, settings_.ProgramFile, nullptr,
                [this](const xqvRules::TRulesUpdateResult& done) {
                    updatingRules_ = false;
                    // Nothing is shown; a failure is told to the log only.
                    if (done.Kind == xqvRules::TRulesUpdateKind::Failed)
                        platform::log::TellFailure("xqvUpdateCheck",
                                                   "the rules update failed: " + done.Detail);
                    if (settings_.OnRulesUpdated) settings_.OnRulesUpdated(done);
                },
                setup);
            break;
        }
        default:
            break;
    }
    // Runs right after the rules update starts, so OnChecked sees NewRules before OnRulesUpdated
    // reports how that update went.
    Finish(result);
}

void TUpdateCheck::Finish(const TUpdateCheckResult& result) {
    if (result.Kind == TUpdateCheckKind::CouldNotCheck)
        platform::log::TellFailure("xqvUpdateCheck", "no update check: " + result.Reason);
    if (settings_.OnChecked) settings_.OnChecked(result);
}

}  // namespace xqvUpdateCheck
