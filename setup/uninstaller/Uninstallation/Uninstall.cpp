#include "setup/uninstaller/Uninstallation/Uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/bus/ServiceFile.h"
#include "platform/shell/Autostart.h"
#include "platform/shell/Browser.h"
#include "platform/shell/Xdg.h"
#include "platform/text/Ascii.h"
#include "setup/installer/Installation/BrowserFailures.h"
#include "setup/installer/Installation/InstallOps.h"
#include "setup/installer/Installation/InstallRun.h"
#include "setup/installer/Installation/RunningProgram.h"
#include "setup/installer/Installation/ShellFolders.h"
#include "setup/uninstaller/Uninstallation/MailClients.h"
#include "setup/uninstaller/Uninstallation/Removal.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/TextWrap/TextWrap.h"
#include "shared/xqvOE/OEKeys.h"
#include "shared/xqvUtils/ProgramNames.h"
#include "shared/xqvUtils/RunEntry.h"
#include "shared/xqvUtils/WebPage.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace Uninstallation {

namespace reg = platform::registry;
using Installation::TManifestEntry;
using Installation::TManifestKind;
using RegistryCalls::HKEY_CURRENT_USER;
using RegistryCalls::HKEY_LOCAL_MACHINE;

namespace {

constexpr const char* kCRLF = "\r\n";
// The program's own folders in an install folder: the rules (which its
// rules update replaces whole), the learning database, the session logs.
constexpr const char* kRulesFolders[] = {"rules", "rules.new", "rules.old"};
constexpr const char* kLogFolder = "Log";

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Whether path is folder or lies below it.
bool AtOrBelow(const std::string& path, const std::string& folder) {
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || folder == "/" || path[folder.size()] == '/');
}

// path as seen from folder, when it lies below it; empty for the folder
// itself; else its last part.
std::string Relative(const std::string& path, const std::string& folder) {
    if (path == folder) return {};
    if (!folder.empty() && path.size() > folder.size() + 1 && AtOrBelow(path, folder))
        return path.substr(folder.size() + (folder == "/" ? 0 : 1));
    return Leaf(path);
}

size_t Depth(const std::string& path, char separator) {
    return static_cast<size_t>(std::count(path.begin(), path.end(), separator));
}

bool AnyName(const std::string&) { return true; }
bool IsSessionLog(const std::string& name) { return name.ends_with(".rep"); }

bool IsClientRunning(xqvOE::TClientKind kind) {
    try {
        return xqvOE::MailClients().IsClientRunning(kind);
    } catch (...) {
        return false;
    }
}

// At or below base.
bool InKey(const std::string& key, const std::string& base) {
    const std::string ours = reg::NormalizeKeyPath(base);
    const std::string k = reg::NormalizeKeyPath(key);
    return k.size() >= ours.size() &&
           platform::text::EqualsNoCase(k.substr(0, ours.size()), ours) &&
           (k.size() == ours.size() || k[ours.size()] == '\\');
}

// The keys the installer writes; everything below them is the program's. The
// Run key is shared: only the program's own value in it is.
constexpr const char* kOwnKeys[] = {Installation::kProductKey, Installation::kUninstallKey,
                                    Installation::kOutlookAddinKey};

bool IsOurRoot(reg::RootKey root) {
    return root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE;
}

// A key the installer writes, one below it, or one above (created when
// missing on the way, and removed only when empty).
bool IsOurKey(reg::RootKey root, const std::string& key) {
    if (!IsOurRoot(root)) return false;
    if (InKey(xqvUtils::kRunKey, key)) return true;
    for (const char* base : kOwnKeys)
        if (InKey(key, base) || InKey(base, key)) return true;
    return false;
}

bool IsOurValue(reg::RootKey root, const std::string& key, const std::string& name) {
    if (!IsOurRoot(root)) return false;
    for (const char* base : kOwnKeys)
        if (InKey(key, base)) return true;
    return InKey(key, xqvUtils::kRunKey) && InKey(xqvUtils::kRunKey, key) &&
           platform::text::EqualsNoCase(name, xqvUtils::kRunValue);
}

std::string KeyText(reg::RootKey root, const std::string& key) {
    return std::string(reg::RootName(root)) + "\\" + reg::NormalizeKeyPath(key);
}

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The uninstaller, its link, its entry and the product key (whose "Location"
// the next run starts from): they go last, and only when nothing else
// stayed, so that it can be run again.
bool IsLastOne(const TManifestEntry& e) {
    switch (e.Kind) {
        case TManifestKind::File:
            return Leaf(e.Path) == Installation::kUninstaller;
        case TManifestKind::Link:
            return Leaf(e.Path) == std::string(Installation::kUninstallLinkName) + ".desktop";
        case TManifestKind::Key:
        case TManifestKind::Value:
            return InKey(e.Path, Installation::kUninstallKey) ||
                   InKey(e.Path, Installation::kProductKey);
        default:
            return false;
    }
}

// An absolute path in its plain form, as the installer writes paths: no
// doubled or trailing '/', no "." or ".." (taken lexically).
std::string PlainPath(const std::string& path) {
    if (!path.starts_with('/')) return path;
    std::string plain = std::filesystem::path(path).lexically_normal().string();
    while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
    return plain;
}

// "Location", in its plain form.
std::string MainProgramPath() {
    std::string path = RegistryCalls::GetRegistryString(
        HKEY_LOCAL_MACHINE, Installation::kProductKey, Installation::kLocationValue);
    if (path.empty())
        path = RegistryCalls::GetRegistryString(HKEY_CURRENT_USER, Installation::kProductKey,
                                                Installation::kLocationValue);
    return PlainPath(path);
}

// The programs an install folder holds that the uninstaller runs or knows it by.
constexpr const char* kInstalledPrograms[] = {
    Installation::kMainProgram, Installation::kRegistrationHelper, Installation::kOutlookAddin,
    Installation::kScoringProgram, Installation::kLearningTool};

std::string List(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += std::string(kCRLF) + "- " + item;
    return text;
}

}  // namespace

TUninstallRun::TUninstallRun(IUninstallerUI& ui, TUninstallSettings settings)
    : ui_(ui), settings_(std::move(settings)), manifest_(settings_.ManifestPath) {}

TBoxAnswer TUninstallRun::Box(const std::string& text, TBoxKind kind, TBoxButtons buttons,
                              const char* caption, bool topmost) {
    return ui_.MessageBox(caption, text, kind, buttons, topmost);
}

int TUninstallRun::Run() {
    if (!ReadRecord()) return kExitNoRecord;
    if (const int code = PreChecks(); code != kExitRemoved) return code;
    return Uninstall();
}

bool TUninstallRun::ReadRecord() {
    std::string why;
    switch (manifest_.Read(&why)) {
        case Installation::TInstallManifest::TReadState::Read:
            return true;
        case Installation::TInstallManifest::TReadState::Missing:
            Box("There is no record of what Quillon installed (" + manifest_.Path() +
                    "), so the uninstall program cannot tell Quillon's files from yours. Nothing "
                    "was removed.",
                TBoxKind::Error, TBoxButtons::OK);
            return false;
        case Installation::TInstallManifest::TReadState::Unreadable:
            break;
    }
    Box("The record of what Quillon installed cannot be read (" + why +
            "), so the uninstall program cannot tell Quillon's files from yours. Nothing was "
            "removed.",
        TBoxKind::Error, TBoxButtons::OK);
    return false;
}

// --- The checks

bool TUninstallRun::CheckEudora() {
    if (!IsClientRunning(xqvOE::TClientKind::Eudora)) return true;
    Box(TextWrap::WrapMessage(kClientsRunningText, kClientsRunningColumns), TBoxKind::Plain,
        TBoxButtons::OK);
    return false;
}

bool TUninstallRun::CheckOutlook() {
    if (!IsClientRunning(xqvOE::TClientKind::Outlook)) return true;
    Box(TextWrap::WrapMessage(kClientsRunningText, kClientsRunningColumns), TBoxKind::Plain,
        TBoxButtons::OK);
    return false;
}

bool TUninstallRun::CheckOutlookExpress() {
    if (!IsClientRunning(xqvOE::TClientKind::OutlookExpress)) return true;
    Box(TextWrap::WrapMessage(kClientsRunningText, kClientsRunningColumns), TBoxKind::Plain,
        TBoxButtons::OK);
    return false;
}

bool TUninstallRun::MainProgramRunning() { return Installation::MainProgramRunning(); }

int TUninstallRun::PreChecks() {
    if (!CheckEudora() || !CheckOutlook() || !CheckOutlookExpress()) return kExitMailClientRunning;
    const std::pair<xqvOE::TClientKind, const char*> again[] = {
        {xqvOE::TClientKind::Outlook, kOutlookRunningText},
        {xqvOE::TClientKind::Eudora, kEudoraRunningText}};
    for (const auto& [kind, text] : again) {
        while (IsClientRunning(kind)) {
            if (Box(TextWrap::WrapMessage(text, kRetryColumns), TBoxKind::Information,
                    TBoxButtons::RetryCancel) != TBoxAnswer::Retry)
                return kExitMailClientRunning;
        }
    }
    Installation::TCloseSettings close;
    close.ActivatePause = settings_.ActivatePause;
    close.QueryPause = settings_.QueryPause;
    close.ClosePause = settings_.ClosePause;
    close.SendTimeout = settings_.SendTimeout;
    close.ShutdownLimit = settings_.ShutdownLimit;
    const auto ask = [this](const std::string& text, TBoxKind kind, TBoxButtons buttons) {
        return Box(text, kind, buttons);
    };
    if (!Installation::OfferToClose(ask, kQuillonRunningText, "the uninstall program", close)) {
        Box(kRunAgainText, TBoxKind::Information, TBoxButtons::OK);
        return kExitQuillonRunning;
    }
    return kExitRemoved;
}

// --- The removal

int TUninstallRun::Uninstall() {
    failures_.clear();
    kept_.clear();
    notes_.clear();
    leftAlone_.clear();
    gone_.clear();
    needed_.clear();
    stays_.clear();
    FindRoots();
    const std::string program = MainProgramPath();
    // Built while the codes and the program are still there.
    const std::string feedback = Affiliates::BuildDispatchURL(
        Affiliates::kCodesKey, Affiliates::PageCode::UninstallFeedback, program);

    if (Box(kConfirmText, TBoxKind::Warning, TBoxButtons::YesNo, kCaption, true) != TBoxAnswer::Yes)
        return kExitCancelled;
    const std::string data = xqvUtils::GetDataFolder();
    dataExisted_ = Exists(data);
    removeData_ = true;
    if (dataExisted_) {
        removeData_ =
            Box("Your Quillon data folder holds the quarantine with the spam kept for you, the "
                "delivery log and your white and black lists:" +
                    std::string(kCRLF) + kCRLF + data + kCRLF + kCRLF +
                    "Do you want to remove it too? The mail in the quarantine cannot be "
                    "recovered afterwards. Choose No to keep it.",
                TBoxKind::Confirmation, TBoxButtons::YesNo) == TBoxAnswer::Yes;
    }
    if (program.size() < 4) {
        Box(kAbortedText, TBoxKind::Warning, TBoxButtons::OK, kAbortedCaption);
        return kExitNoLocation;
    }

    // The mail clients first: once files are gone, nothing could fetch their mail.
    const TMailClientReport restored = RestoreMailClients();
    notes_ = restored.Notes;
    if (!restored.Failures.empty()) {
        Box("Quillon could not give these mail-client settings back, so nothing was removed:" +
                std::string(kCRLF) + List(restored.Failures) + kCRLF + kCRLF +
                "Please make sure they can be written and run the uninstall program again.",
            TBoxKind::Error, TBoxButtons::OK);
        return kExitRestoreFailed;
    }

    Unregister();
    // Deleted first, as the sign that it no longer runs: the one "Location"
    // names, then that of every other install folder. Only a program the
    // record lists is ever deleted here, and a registry value never decides
    // what goes.
    std::vector<std::string> programs;
    if (manifest_.Contains({TManifestKind::File, program})) programs.push_back(program);
    for (const std::string& dir : installFolders_)
        if (dir + "/" + Installation::kMainProgram != program)
            programs.push_back(dir + "/" + Installation::kMainProgram);
    for (const std::string& path : programs) {
        if (!Exists(path)) continue;
        // One that is not ours to remove is left alone with the rest below.
        TSafeRemoval first = Removal();
        if (first.RemoveFile(path) == TGone::Failed) {
            Box(kProgramStaysText, TBoxKind::Warning, TBoxButtons::OK, kProgramStaysCaption);
            return kExitProgramStays;
        }
    }

    RemoveEverything(false);
    // While the program "Location" names is there, Quillon is not removed:
    // the record and the uninstaller stay for another run.
    stays_ = program.starts_with('/') && Exists(program) ? program : std::string();
    if (Removed()) RemoveEverything(true);
    Finish();

    const bool complete = Removed() && leftAlone_.empty();
    Box(FinalNotice(), TBoxKind::Warning, TBoxButtons::OK);
    if (Box(kFeedbackText, TBoxKind::Warning, TBoxButtons::YesNo) == TBoxAnswer::Yes &&
        !feedback.empty()) {
        // The program ends next: a browser that fails, at once or a while
        // later, is said here, with the address to open by hand.
        Installation::TBrowserFailures browser;
        platform::shell::OpenUrl(feedback);
        for (const std::string& address : browser.Wait())
            Box(xqvUtils::NoBrowserText(address), TBoxKind::Warning, TBoxButtons::OK);
    }
    return complete ? kExitRemoved : kExitPartlyRemoved;
}

void TUninstallRun::FindRoots() {
    roots_.clear();
    installFolders_.clear();
    created_.clear();
    ownFiles_.clear();
    shared_.clear();
    for (const auto& e : manifest_.Entries())
        if (e.Kind == TManifestKind::Folder) created_.insert(e.Path);
    // The home folder, or one above it, is never one of them: everything the
    // user has would lie below it.
    const std::string home = platform::shell::HomeFolder();
    auto usable = [&](const std::string& folder) {
        return folder.size() > 1 && folder[0] == '/' && !AtOrBelow(home, folder);
    };
    // The install folders: each one the record lists the main program and
    // the rules' configuration in, where the installer puts programs, that
    // still holds a program the installer wrote there. Every one counts, so
    // a reinstall into another folder leaves none behind; the record, or
    // "Location", alone never makes a folder one.
    for (const auto& e : manifest_.Entries()) {
        if (e.Kind != TManifestKind::File || Leaf(e.Path) != Installation::kMainProgram ||
            PlainPath(e.Path) != e.Path)
            continue;
        const std::string dir = Parent(e.Path);
        if (dir.ends_with(Installation::kInstallSubfolder) && usable(dir) &&
            manifest_.Contains({TManifestKind::File, dir + "/" + Installation::kRulesFolder + "/" +
                                                         Installation::kLocalConfiguration}) &&
            HoldsInstalledProgram(dir))
            installFolders_.insert(dir);
    }
    roots_ = installFolders_;
    // The installer's own folders: anything it recorded there is its own.
    for (const std::string& folder :
         {Installation::ShellFolder(Installation::kShellPrograms) + Installation::kMenuSubfolder,
          Parent(manifest_.Path())})
        if (usable(folder)) roots_.insert(folder);
    // Folders it shares with other programs: only the files it writes there.
    const std::string eudora = Installation::EudoraPluginsFolder("");
    const std::string own[] = {
        Installation::ShellFolder(Installation::kShellDesktop) + "/" +
            Installation::kProgramLinkName + ".desktop",
        platform::shell::AutostartFile(xqvUtils::kRunAutostartName),
        platform::bus::ServiceFilePath(Quillon_TLB::kBusName),
        Installation::WindowsFolder() + "/" + Installation::kUninstaller,
        eudora.empty() ? std::string() : eudora + "/" + Installation::kEudoraPlugin,
    };
    for (const std::string& file : own) {
        if (!file.starts_with('/') || Parent(file).empty()) continue;
        // A desktop that is the home folder is no shared folder, but the link on it is ours.
        ownFiles_.insert(file);
        if (usable(Parent(file))) shared_.insert(Parent(file));
    }
}

bool TUninstallRun::HoldsInstalledProgram(const std::string& dir) const {
    // quillon, or, once a run deleted it and could not finish, the programs
    // it left for the next run.
    TSafeRemoval look({dir}, created_);
    for (const char* name : kInstalledPrograms)
        if (Written(look, dir + "/" + name)) return true;
    return false;
}

bool TUninstallRun::Written(TSafeRemoval& removal, const std::string& path) const {
    const std::string digest = removal.Digest(path);
    return !digest.empty() &&
           manifest_.Contains({TManifestKind::Digest, path, HKEY_CURRENT_USER, digest});
}

void TUninstallRun::LeaveAlone(const std::string& why, const std::string& name) {
    auto alone = std::find_if(leftAlone_.begin(), leftAlone_.end(),
                              [&](const TLeftAlone& a) { return a.Why == why; });
    if (alone == leftAlone_.end()) alone = leftAlone_.insert(leftAlone_.end(), {why, {}});
    // An empty name is the folder the line names itself.
    if (!name.empty() &&
        std::find(alone->Names.begin(), alone->Names.end(), name) == alone->Names.end())
        alone->Names.push_back(name);
}

std::vector<std::string> TUninstallRun::LeftAlone() const {
    std::vector<std::string> lines;
    for (const auto& alone : leftAlone_) {
        if (alone.Names.empty()) {
            lines.push_back(alone.Why);
            continue;
        }
        std::string names;
        for (size_t i = 0; i < alone.Names.size() && i < 3; ++i)
            names += (i ? ", " : "") + alone.Names[i];
        if (alone.Names.size() > 3) names += ", ...";
        lines.push_back(alone.Why + ": " + Plural(alone.Names.size(), "entry", "entries") +
                        (alone.Names.size() == 1 ? " there was" : " there were") + " left alone (" +
                        names + ")");
    }
    return lines;
}

bool TUninstallRun::OwnProgram(TSafeRemoval& removal, const std::string& path, const char* name) {
    TFound found = TFound::Other;
    if (Leaf(path) == name && installFolders_.count(Parent(path))) found = removal.Look(path);
    switch (found) {
        case TFound::Regular:
            // Only as the installer wrote it.
            if (Written(removal, path)) return true;
            break;
        case TFound::Missing:
            return true;
        case TFound::NotOurs:
            LeaveAlone(removal.Why(), Relative(path, removal.Where()));
            return false;
        case TFound::Other:
            break;
    }
    LeaveAlone("the programs the record names in " + Parent(path) +
                   " are not Quillon's own and were not run",
               Leaf(path));
    return false;
}

void TUninstallRun::Unregister() {
    // A record can name any program: only the installed ones are run.
    TSafeRemoval removal = Removal();
    for (const auto& e : manifest_.Entries()) {
        if (e.Kind == TManifestKind::Automation) {
            // The service file is in the record as well; this is quillon's own way out.
            if (OwnProgram(removal, e.Path, Installation::kMainProgram) &&
                removal.Look(e.Path) == TFound::Regular)
                Installation::RunTool(e.Path, {"/unregserver"}, settings_.ToolLimit);
            gone_.push_back(e);
        } else if (e.Kind == TManifestKind::Addin) {
            const std::string& library = e.Path;
            const std::string& helper = e.Name;
            const bool ownLibrary = OwnProgram(removal, library, Installation::kOutlookAddin);
            const bool ownHelper = OwnProgram(removal, helper, Installation::kRegistrationHelper);
            if (!ownLibrary || !ownHelper) {
                gone_.push_back(e);
                continue;
            }
            std::string why;
            if (removal.Look(library) != TFound::Regular) {
                why = library + " is missing";
            } else if (removal.Look(helper) != TFound::Regular) {
                why = helper + " is missing";
            } else {
                const auto run =
                    Installation::RunTool(helper, {"/s", "/u", library}, settings_.ToolLimit);
                if (run.Result.Succeeded()) {
                    gone_.push_back(e);
                    continue;
                }
                why = Leaf(helper) + " " + run.Result.Describe();
                if (!run.FirstLine.empty()) why += ": " + run.FirstLine;
            }
            failures_.push_back("the Outlook add-in's registration (" + why + ")");
            // The next run needs both to take the registration away.
            needed_.insert(library);
            needed_.insert(helper);
        }
    }
}

void TUninstallRun::RemoveProgramsOwnFiles() {
    // What the program and its tools make in an install folder: the rules
    // its update installs, the learning database with its backups and
    // locks, the session logs.
    for (const std::string& dir : installFolders_) {
        TSafeRemoval removal = Removal();
        std::vector<std::string> own;
        for (const char* rules : kRulesFolders) {
            own.push_back(dir + "/" + rules + "/bayes");
            own.push_back(dir + "/" + rules);
        }
        for (const std::string& folder : own) {
            removal.RemoveFilesIn(folder, AnyName);
            if (!manifest_.Contains({TManifestKind::Folder, folder})) removal.RemoveFolder(folder);
        }
        removal.RemoveFilesIn(dir + "/" + kLogFolder, IsSessionLog);
        removal.RemoveFolder(dir + "/" + kLogFolder);
    }
}

void TUninstallRun::RemoveEverything(bool lastOnes) {
    TSafeRemoval removal = Removal();
    auto done = [&](const TManifestEntry& e, TGone result, const std::string& what) {
        switch (result) {
            case TGone::Removed:
            case TGone::Missing:
                gone_.push_back(e);
                break;
            case TGone::NotOurs:
                // Not to be tried again: nothing makes it ours later.
                LeaveAlone(removal.Why(), Relative(e.Path, removal.Where()));
                gone_.push_back(e);
                break;
            case TGone::Failed:
                failures_.push_back(what.empty() ? removal.Why() : what);
                break;
            case TGone::Kept:
                break;
        }
    };
    auto mine = [&](const TManifestEntry& e) { return IsLastOne(e) == lastOnes; };

    for (const auto& e : manifest_.Entries())
        if ((e.Kind == TManifestKind::File || e.Kind == TManifestKind::Link) && mine(e) &&
            !needed_.count(e.Path))
            done(e, removal.RemoveFile(e.Path), "");
    if (!lastOnes) RemoveProgramsOwnFiles();

    auto notOurKey = [&](const TManifestEntry& e, const std::string& key, const std::string& name) {
        LeaveAlone(KeyText(e.Root, key) + " is not one of Quillon's registry keys", name);
        gone_.push_back(e);
    };
    for (const auto& e : manifest_.Entries()) {
        if (e.Kind != TManifestKind::Value || !mine(e)) continue;
        if (!IsOurValue(e.Root, e.Path, e.Name))
            notOurKey(e, e.Path, "\"" + e.Name + "\"");
        else
            done(e, RemoveValue(e.Root, e.Path, e.Name),
                 "the registry value \"" + e.Name + "\" of " + e.Path);
    }
    auto removeTree = [&](reg::RootKey root, const char* key) {
        if (RemoveKeyTree(root, key) == TGone::Failed)
            failures_.push_back(std::string("the registry key ") + key);
    };
    if (!lastOnes) {
        // The program's own values, by their fixed names.
        if (!xqvUtils::RemoveRunEntry())
            failures_.push_back("the entry that starts Quillon at login");
        if (RemoveValue(HKEY_LOCAL_MACHINE, xqvUtils::kRunKey, xqvUtils::kRunValue) ==
            TGone::Failed)
            failures_.push_back("the entry that starts Quillon at login");
        const TMailClientReport cleaned = CleanOutlookExpress();
        failures_.insert(failures_.end(), cleaned.Failures.begin(), cleaned.Failures.end());
        const std::string data = xqvUtils::GetDataFolder();
        if (removeData_ && Exists(data)) {
            xqvUtils::DeleteTree(data);
            if (Exists(data)) failures_.push_back("parts of the data folder " + data);
        }
    } else {
        // The program's own keys, by their fixed names.
        removeTree(HKEY_CURRENT_USER, Installation::kProductKey);
        removeTree(HKEY_LOCAL_MACHINE, Installation::kProductKey);
        removeTree(HKEY_CURRENT_USER, Installation::kUninstallKey);
        removeTree(HKEY_LOCAL_MACHINE, Installation::kUninstallKey);
    }

    // Folders and keys deepest first, each only when nothing else is in it.
    std::vector<TManifestEntry> folders, keys;
    for (const auto& e : manifest_.Entries()) {
        if (std::find(gone_.begin(), gone_.end(), e) != gone_.end()) continue;
        if (e.Kind == TManifestKind::Folder) folders.push_back(e);
        if (e.Kind == TManifestKind::Key) keys.push_back(e);
    }
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return Depth(a.Path, '/') > Depth(b.Path, '/');
    });
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return Depth(a.Path, '\\') > Depth(b.Path, '\\');
    });
    kept_.clear();
    std::map<std::string, std::vector<std::string>> keptFolders;
    for (const auto& e : folders) {
        const TGone result = removal.RemoveFolder(e.Path);
        if (result == TGone::Kept) keptFolders[e.Path] = removal.Contents();
        done(e, result, "");
    }
    for (const auto& e : keys) {
        const std::string key = reg::NormalizeKeyPath(e.Path);
        if (!IsOurKey(e.Root, e.Path))
            notOurKey(e, key.substr(0, key.rfind('\\') == std::string::npos ? 0 : key.rfind('\\')),
                      key.substr(key.rfind('\\') + 1));
        else
            done(e, RemoveKeyIfEmpty(e.Root, e.Path), "the registry key " + e.Path);
    }

    // A folder kept for what the user put there is named; one kept only
    // because a kept folder is inside it is not.
    for (const auto& [folder, contents] : keptFolders) {
        std::vector<std::string> foreign;
        for (const std::string& name : contents) {
            const std::string path = folder + "/" + name;
            const bool ours = keptFolders.count(path) ||
                              manifest_.Contains({TManifestKind::File, path}) ||
                              manifest_.Contains({TManifestKind::Link, path});
            if (!ours) foreign.push_back(name);
        }
        if (foreign.empty()) continue;
        std::string names;
        for (size_t i = 0; i < foreign.size() && i < 3; ++i) names += (i ? ", " : "") + foreign[i];
        if (foreign.size() > 3) names += ", ...";
        kept_.push_back("the folder " + folder + ", which holds what Quillon did not install (" +
                        names + ")");
    }
}

void TUninstallRun::Finish() {
    std::string error;
    if (Removed()) {
        if (!manifest_.Delete(&error)) failures_.push_back(error);
        // Its folder is the installer's, and the maker's folder holds it and
        // the data folder: empty ones go.
        for (const std::string& folder :
             {Parent(manifest_.Path()), Parent(xqvUtils::GetDataFolder())})
            ::rmdir(folder.c_str());
        return;
    }
    // The entries that make a folder an install folder stay listed, gone or
    // not, so that the next run still knows what it may remove there.
    std::vector<TManifestEntry> marks;
    for (const std::string& dir : installFolders_) {
        marks.push_back({TManifestKind::File, dir + "/" + Installation::kMainProgram});
        marks.push_back({TManifestKind::File, dir + "/" + Installation::kRulesFolder + "/" +
                                                  Installation::kLocalConfiguration});
    }
    std::vector<TManifestEntry> gone;
    for (const auto& e : gone_)
        if (std::find(marks.begin(), marks.end(), e) == marks.end()) gone.push_back(e);
    // A program's digest goes with its entry.
    for (const auto& e : manifest_.Entries()) {
        const TManifestEntry file{TManifestKind::File, e.Path};
        if (e.Kind == TManifestKind::Digest &&
            std::find(gone.begin(), gone.end(), file) != gone.end())
            gone.push_back(e);
    }
    if (!manifest_.Remove(gone, &error)) failures_.push_back(error);
}

std::string TUninstallRun::FinalNotice() const {
    std::vector<std::string> kept = kept_;
    if (dataExisted_ && !removeData_)
        kept.insert(kept.begin(), "your data folder " + xqvUtils::GetDataFolder() +
                                      " with the quarantine, the delivery log and your lists");
    std::string text;
    if (!stays_.empty()) {
        text = "Farlake Quillon was not removed: its program " + stays_ +
               ", which the registry names, is not in a folder that Quillon installed into, "
               "or not as Quillon installed it, so it and its folder were left as they are.";
        if (!failures_.empty()) text += " These could not be removed either:" + List(failures_);
        text += std::string(kCRLF) + kCRLF +
                "The uninstall program stays, so that you can run it again.";
    } else if (failures_.empty()) {
        if (kept.empty() && notes_.empty() && leftAlone_.empty()) return kRemovedText;
        text = "Farlake Quillon has been removed.";
    } else {
        text = "Farlake Quillon was not completely removed. These could not be removed:" +
               List(failures_) + kCRLF + kCRLF +
               "The uninstall program stays, so that you can run it again once they can be "
               "removed.";
    }
    if (!kept.empty()) text += std::string(kCRLF) + kCRLF + "Kept:" + List(kept);
    if (!notes_.empty()) text += std::string(kCRLF) + kCRLF + "Left as they were:" + List(notes_);
    if (!leftAlone_.empty())
        text += std::string(kCRLF) + kCRLF +
                "The install record named these, which are not Quillon's to remove; they were "
                "left alone:" +
                List(LeftAlone());
    return text;
}

}  // namespace Uninstallation
