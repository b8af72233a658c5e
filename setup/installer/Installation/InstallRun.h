// The installation run: registry entries, program files, the automation
// server's and the Outlook add-in's registration, the Eudora plug-in,
// desktop links, the uninstaller with its entry, and the learning-database
// download; then the finish actions of the wizard's last button.
//
// The run talks to the user only through IInstallerUI, so it runs the same
// under the wizard and under a test. Before anything is written it checks
// the setup folder and the install folder, and offers to close a running
// quillon (whose program file and bus name the run replaces); a run that
// cannot work, or whose user keeps quillon running, stops there and writes
// nothing (a record whose saves were held is not written either). After that
// a step that fails does not stop the run: every failure is collected and
// shown in one list at its end; a run that could not write the main program
// says that Quillon was not installed. The
// defaults ("FLQNDV", "FLQNEV" and, at "Finish", "FLQNEDR") are written only
// after a run that went through, and only where a reinstall finds none, so a
// reinstall keeps the user's settings; the user's data folder is never
// touched. Everything made is recorded in the install manifest first.
//
// Threads: Run() blocks its caller (the wizard gives it a worker thread) and
// calls the UI from that thread; CancelDownload() may come from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "setup/installer/Installation/MessageBox.h"
#include "setup/installer/Installation/RunningProgram.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/RegistrySchema/RegistrySchema.h"

namespace Installation {

class TInstallManifest;

// Files of the setup folder, installed under the same names.
inline constexpr const char* kMainProgram = "quillon";
inline constexpr const char* kScoringProgram = "spamassassin";
inline constexpr const char* kLearningTool = "sa-learn";
inline constexpr const char* kScoringLicence = "spamassassin.license";
inline constexpr const char* kRulesFolder = "rules";
inline constexpr const char* kLocalConfiguration = "local.cf";
// The help pages, a folder of them; the finish page opens the index.
inline constexpr const char* kHelpFolder = "help";
inline constexpr const char* kHelpIndex = "help/index.html";
inline constexpr const char* kLicenceFile = "License.txt";
// Loads a library and runs its registration export (regsvr32_main.cpp).
inline constexpr const char* kRegistrationHelper = "regsvr32";
inline constexpr const char* kOutlookAddin = "quillplgn.so";
inline constexpr const char* kEudoraPlugin = "quillplg.so";
inline constexpr const char* kUninstaller = "unquill1";
// The program's link on the desktop and in the menu: kProgramLinkName + ".desktop".
inline constexpr const char* kProgramLinkName = "Quillon";
// The uninstaller's link in the menu: kUninstallLinkName + ".desktop".
inline constexpr const char* kUninstallLinkName = "Quillon Uninstall";

// The menu's folder of the links, below ShellFolder(kShellPrograms).
inline constexpr const char* kMenuSubfolder = "/Farlake/Quillon";

// Registry places the run writes.
inline constexpr const char* kOptionsKey = RegistrySchema::kOptionsKey;
inline constexpr const char* kUninstallKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillon";
// What the Outlook add-in's registration writes under HKEY_CURRENT_USER
// besides our classes: Office's Addins key of its ProgID.
inline constexpr const char* kOutlookAddinKey =
    "\\Software\\Microsoft\\Office\\Outlook\\Addins\\quillplgn.OutlookAddin";

// Texts of the run's status line.
inline constexpr const char* kStatusRegistry = "Creating registry entries...";
inline constexpr const char* kStatusCopying = "Copying files...";
inline constexpr const char* kStatusShortcuts = "Creating shortcuts...";
inline constexpr const char* kStatusDatabase = "Updating database...";
inline constexpr const char* kStatusDownloading = "Downloading database...";
inline constexpr const char* kStatusCancelled = "Database download cancelled.";
inline constexpr const char* kStatusDone = "Done.";
inline constexpr const char* kStatusComplete = "Installation complete!";
inline constexpr const char* kStatusProblems = "Installation finished with problems.";
inline constexpr const char* kStatusImpossible = "Quillon cannot be installed.";
inline constexpr const char* kStatusNotInstalled = "Quillon was not installed.";
// A running quillon keeps its program file and its bus name: it is closed first.
inline constexpr const char* kCloseQuillonQuestion =
    "Farlake Quillon is running on your system. It must be closed to install.\r\rDo you want "
    "us to close it for you?";
inline constexpr const char* kRunSetupAgainText = "Please run Setup again when you are ready.";
// The question "Cancel" asks during the learning-database step.
inline constexpr const char* kCancelDownloadQuestion = "Are you sure you want to cancel download?";

// What the run needs of the wizard's window.
class IInstallerUI {
  public:
    IInstallerUI() = default;
    virtual ~IInstallerUI() = default;
    IInstallerUI(const IInstallerUI&) = delete;
    IInstallerUI& operator=(const IInstallerUI&) = delete;

    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetProgressMaximum(int64_t maximum) = 0;
    virtual void SetProgressPosition(int64_t position) = 0;
    // One step further; the bar stops at its maximum.
    virtual void AdvanceProgress() = 0;
    // "Cancel" during the learning-database step: enabled and bound to the
    // download's cancel question (which ends in CancelDownload()), or
    // disabled again with its normal handler back.
    virtual void EnableDownloadCancel(bool enabled) = 0;
    // A message box with the text as given; blocks until it is answered.
    virtual TBoxAnswer MessageBox(const std::string& text, TBoxKind kind, TBoxButtons buttons) = 0;
};

// What the user chose on the location page.
struct TInstallChoices {
    std::string InstallDir;  // absolute, without a trailing '/'
    bool StartMenu = true;
    bool Desktop = true;
    bool CheckForUpdate = true;
};

struct TInstallSettings {
    // The folder the files come from, ending in '/'.
    std::string SetupFolder;
    // Each operation of the run lasts at least this long, so the user can
    // read what it does.
    std::chrono::milliseconds StepMinimum{1000};
    // Longest run of a registration tool and of the database check.
    std::chrono::milliseconds ToolLimit{120000};
    // Bounds of the downloads; the learning database's archive may be at
    // most DatabaseLimit bytes and unpack to at most DatabaseUnpackedLimit.
    InetDownloads::TDownloadLimits DownloadLimits;
    int64_t DatabaseLimit = 256 * 1024 * 1024;
    uint64_t DatabaseUnpackedLimit = 1024ull * 1024 * 1024;
    // Closing a running quillon before anything is written.
    TCloseSettings Close;
};

class TInstallRun {
  public:
    TInstallRun(IInstallerUI& ui, TInstallManifest& manifest, TInstallSettings settings);

    // The whole run. False when the checks found it cannot work or the user
    // would not have quillon closed (nothing was written then); true when it
    // went through, failures or not (Failures() lists them, and
    // ProgramInstalled() says whether the main program was written).
    bool Run(const TInstallChoices& choices);

    // The finish actions of "Finish" (and of "Cancel" before a run), for the
    // install folder shown: after a completed run "FLQNEDR" when missing
    // (true when no learning database is installed); the program this run
    // installed started with "/shortcut" when launchProgram; the help opened when
    // finished, viewHelp and it is installed; the page of code "11" opened
    // when this run installed the program and a connection is reported. Waits for
    // the browser's launchers (platform/shell/Browser.h) and returns the
    // addresses (and help pages) no browser could be started for, for the
    // caller to show.
    std::vector<std::string> FinishActions(const std::string& installDir, bool finished,
                                           bool launchProgram, bool viewHelp);

    // Stops the learning-database download (the user confirmed the cancel
    // question): nothing of it is installed. Any thread.
    void CancelDownload();

    // Everything that failed, as shown at the end of the run.
    const std::vector<std::string>& Failures() const { return failures_; }
    // The installed main program once it is copied; empty before.
    const std::string& ExePath() const { return exePath_; }
    bool Completed() const { return completed_; }
    // Whether this run wrote the main program. Without it nothing is
    // installed, whatever else the run wrote.
    bool ProgramInstalled() const { return programInstalled_; }

    // Whether the installed learning database may be replaced: asked once
    // per run (the first asking decides), true without a question when none
    // is installed or this run put it there. Used by the copying and the
    // download steps.
    enum class TWording { Update, Download };
    bool MayOverwriteDatabase(TWording wording);

  private:
    bool CheckSources();
    void Step(void (TInstallRun::*operation)());
    void WriteLocation();
    void WriteInitialSettings();
    void CreateInstallDir();
    void CopyFiles();
    void CopyRules();
    void CreateShortcuts();
    void InstallUninstaller();
    void WriteDefaults();
    void RegisterAutomationServer();
    void RegisterAddin(const std::string& library);
    void DownloadDatabase();
    bool InstallDatabase(const std::string& archive, int32_t version);
    bool DatabaseUsable(const std::string& folder, std::string& why);

    // Copies name from the setup folder to target; a failure is listed. An
    // optional file the setup folder lacks is skipped.
    bool Install(const std::string& name, const std::string& target, bool optional = false);
    bool SourceExists(const std::string& name) const;
    bool DatabaseInstalled() const;
    // Whether a database file is installed that this run did not copy.
    bool EarlierDatabaseInstalled() const;
    void Fail(const std::string& text);
    TBoxAnswer Box(const std::string& text, TBoxKind kind, TBoxButtons buttons);

    IInstallerUI& ui_;
    TInstallManifest& manifest_;
    TInstallSettings settings_;
    TInstallChoices choices_;
    std::string exePath_;
    bool completed_ = false;
    bool programInstalled_ = false;
    bool previousInstallation_ = false;
    bool asked_ = false;
    bool answer_ = true;
    std::atomic<bool> cancelled_{false};
    std::stop_source stop_;
    std::vector<std::string> failures_;
    // The files this run copied into place.
    std::set<std::string> copied_;
};

}  // namespace Installation
