// The uninstaller's whole work, without windows of its own: it talks to the
// user through plain message boxes (IUninstallerUI) only.
//
//   1. the install record: without a usable one nothing can be told apart
//      from the user's own files, and nothing is touched
//   2. the checks: no mail client may run, and the tray program is closed
//      over the session bus (Installation/RunningProgram.h) when the user
//      agrees; one that cannot be reached there is said so at once
//   3. the removal, once the user confirms (and says whether the data folder
//      with the quarantine goes too): the mail clients' settings are given
//      back first, and a failure there stops everything; then the automation
//      server and the Outlook add-in are unregistered, the main program is
//      deleted, and everything else the record lists is removed
//      (Removal.h), with the program's own keys and values
//   4. a notice that says what was removed and what stayed, and the offer of
//      the feedback page
//
// A damaged or stale record never costs the user a file: only what lies
// below the installer's own folders is removed (Removal.h), and in the
// folders it shares with other programs (the desktop, the autostart and bus
// service folders, the uninstaller's folder, Eudora's plug-ins) only the
// files it writes there. An install folder is one the record lists the main
// program in, ending in "Farlake/Quillon" and still holding a program as the
// installer wrote it there (its digest in the record); every such folder
// goes, so a reinstall into another folder leaves nothing behind. The record
// alone never makes a folder one. Only the installed quillon, add-in and
// registration helper are run, from an install folder, under their own names
// and as the installer wrote them, and only keys and values under the keys
// the installer writes are touched. Whatever else the record names is left
// alone, said once per folder in the notice, and the run ends with
// kExitPartlyRemoved. "Location" is taken in its plain form.
//
// The uninstaller itself, its link and the uninstall entry go last, and only
// when nothing else stayed and the program "Location" names is gone:
// otherwise they and the record of what is left stay, so that the user can
// run it again.
//
// Threads: Run() blocks its caller, which shows the boxes on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/Installation/MessageBox.h"
#include "setup/uninstaller/Uninstallation/Removal.h"

namespace Uninstallation {

using Installation::TBoxAnswer;
using Installation::TBoxButtons;
using Installation::TBoxKind;

// The exit codes of unquill1, one per outcome.
enum TExitCode : int {
    kExitRemoved = 0,            // everything the record lists is gone
    kExitQuillonRunning = 1,     // the tray program runs; the user would not have it closed
    kExitMailClientRunning = 2,  // a mail client runs; nothing was removed
    kExitCancelled = 3,          // the user did not confirm; nothing was removed
    kExitNoRecord = 4,           // no usable install record; nothing was removed
    kExitNoLocation = 5,         // "Location" missing or too short; nothing was removed
    kExitRestoreFailed = 6,  // a mail client's settings could not be given back; nothing removed
    kExitProgramStays = 7,   // the main program could not be deleted; nothing else removed
    kExitPartlyRemoved = 8,  // removed, but what the notice lists stayed (could not be
                             // removed, or the record named what is not Quillon's), or
                             // the program "Location" names stayed: not removed
};

// The texts of the boxes, as they stand.
inline constexpr const char* kCaption = "Farlake Quillon Uninstall";
inline constexpr const char* kClientsRunningText =
    "Microsoft Outlook, Microsoft Outlook Express or Eudora e-mail client is currently running. "
    "Please close these applications and restart installation.";
inline constexpr const char* kOutlookRunningText =
    "Microsoft Outlook is currently running and needs to be closed in order to proceed with "
    "uninstall program. Please close Outlook and click RETRY to continue or CANCEL to exit "
    "uninstall program.";
inline constexpr const char* kEudoraRunningText =
    "Eudora is currently running and needs to be closed in order to proceed with uninstall "
    "program. Please close Eudora and click RETRY to continue or CANCEL to exit uninstall "
    "program.";
inline constexpr const char* kQuillonRunningText =
    "Farlake Quillon is running on your system. It must be closed to uninstall.\r\rDo you want "
    "us to close it for you ? ";
inline constexpr const char* kRunAgainText =
    "Please run the uninstall program again when you ready.";
inline constexpr const char* kConfirmText =
    "You are about to remove Quillon from your system.\rThis is NOT NECESSARY if you are "
    "installing a new version of Quillon.\rAre you sure you want to do this?";
inline constexpr const char* kAbortedCaption = "Warning";
inline constexpr const char* kAbortedText = "Operation aborted: 726-38";
inline constexpr const char* kProgramStaysCaption = "Quillon Uninstall";
inline constexpr const char* kProgramStaysText =
    "There was an error uninstalling Quillon.\r\rPossible causes:\r\rQuillon is currently "
    "running on your system.\r\rQuillon has been manually deleted from your system.\r\rUninstall "
    "cannot continue.";
inline constexpr const char* kRemovedText = "Farlake Quillon has been completely removed.";
inline constexpr const char* kFeedbackText =
    "Your feedback is very important to us.  Please help us improve our products...\r\rWould "
    "you like to send any comments to the Farlake Software programmers explaining why you chose "
    "to uninstall Farlake Quillon?";
// Columns of the two wrapped texts.
inline constexpr int kClientsRunningColumns = 65;
inline constexpr int kRetryColumns = 45;

// What the uninstaller needs of the desktop: a plain message box.
class IUninstallerUI {
  public:
    IUninstallerUI() = default;
    virtual ~IUninstallerUI() = default;
    IUninstallerUI(const IUninstallerUI&) = delete;
    IUninstallerUI& operator=(const IUninstallerUI&) = delete;

    // Blocks until it is answered. topmost: above every window (system modal).
    virtual TBoxAnswer MessageBox(const std::string& caption, const std::string& text,
                                  TBoxKind kind, TBoxButtons buttons, bool topmost = false) = 0;
};

struct TUninstallSettings {
    // The install record.
    std::string ManifestPath = Installation::TInstallManifest::DefaultPath();
    // The pauses between the messages that close the tray program.
    std::chrono::milliseconds ActivatePause{1000};
    std::chrono::milliseconds QueryPause{1000};
    std::chrono::milliseconds ClosePause{2000};
    // Longest wait for the tray program to answer one message.
    std::chrono::milliseconds SendTimeout{5000};
    // Once it agreed to end: how long its own shutdown may take (it stops its
    // listeners, gives Outlook Express its servers back, stops the learner).
    std::chrono::milliseconds ShutdownLimit{60000};
    // Longest run of "/unregserver" and of the add-in's registration helper.
    std::chrono::milliseconds ToolLimit{60000};
};

class TUninstallRun {
  public:
    explicit TUninstallRun(IUninstallerUI& ui, TUninstallSettings settings = {});

    // The program body: the record, the checks, the removal. The exit code.
    int Run();

    // The checks; kExitRemoved when the removal may go on, else the code to
    // end with.
    int PreChecks();
    // The removal (the record read); the exit code.
    int Uninstall();

    // Whether a mail client runs (through xqvOE::MailClients); false shows the
    // close-the-clients message.
    bool CheckEudora();
    bool CheckOutlook();
    bool CheckOutlookExpress();
    // The tray program: its main window is on the bus, or its single-instance
    // lock is held (Installation/RunningProgram.h).
    static bool MainProgramRunning();

    // What the last run removed and left, for the final notice.
    const std::vector<std::string>& Failures() const { return failures_; }
    const std::vector<std::string>& Kept() const { return kept_; }
    // What the record named that was not Quillon's to remove, one line per
    // folder or key.
    std::vector<std::string> LeftAlone() const;

  private:
    struct TLeftAlone {
        std::string Why;
        std::vector<std::string> Names;
    };

    bool ReadRecord();
    void FindRoots();
    TSafeRemoval Removal() const { return TSafeRemoval(roots_, created_, ownFiles_, shared_); }
    // Whether a program the installer wrote is in dir, reached without a
    // link below it.
    bool HoldsInstalledProgram(const std::string& dir) const;
    // Whether the file at path is as the installer wrote it (its digest is
    // the record's).
    bool Written(TSafeRemoval& removal, const std::string& path) const;
    // Nothing failed and the program "Location" names is gone.
    bool Removed() const { return failures_.empty() && stays_.empty(); }
    // Notes an entry that is left alone; entries with the same reason share a line.
    void LeaveAlone(const std::string& why, const std::string& name);
    // Whether path is the installed program of that name, in an install
    // folder; false with the entry left alone when it is something else.
    bool OwnProgram(TSafeRemoval& removal, const std::string& path, const char* name);
    TBoxAnswer Box(const std::string& text, TBoxKind kind, TBoxButtons buttons,
                   const char* caption = kCaption, bool topmost = false);
    void Unregister();
    void RemoveEverything(bool lastOnes);
    void RemoveProgramsOwnFiles();
    void Finish();
    std::string FinalNotice() const;

    IUninstallerUI& ui_;
    TUninstallSettings settings_;
    Installation::TInstallManifest manifest_;
    std::vector<Installation::TManifestEntry> gone_;
    std::vector<std::string> failures_;
    std::vector<std::string> kept_;
    std::vector<std::string> notes_;
    std::vector<TLeftAlone> leftAlone_;
    // The folders of the installer's own, the install folder among them, the
    // folders it created, and the folders it shares with other programs with
    // the files it writes there.
    std::set<std::string> roots_;
    std::set<std::string> installFolders_;
    std::set<std::string> created_;
    std::set<std::string> ownFiles_;
    std::set<std::string> shared_;
    // Files a later run needs to finish what this one could not.
    std::set<std::string> needed_;
    // The program "Location" names, when it is still there after the removal.
    std::string stays_;
    bool removeData_ = true;
    bool dataExisted_ = false;
};

}  // namespace Uninstallation
