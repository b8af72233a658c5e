/*
 * Runs one installation for the wizard. Run first checks the setup and install folders
 * (CheckSources), offers to close a running Quillon, and only then calls the manifest's Begin.
 * After that it makes things in a fixed order of Step calls, the database download and
 * WriteDefaults. Each problem goes into failures_ through Fail and the run goes on, and the list
 * is shown once at the end. Everything made goes through InstallOps, so it is recorded before it
 * exists. FinishActions uses the programInstalled_ and exePath_ that Run set.
 */
#include "setup/installer/Installation/InstallRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/bus/ServiceFile.h"
#include "platform/files/ReadFile.h"
#include "platform/process/Process.h"
#include "platform/shell/Autostart.h"
#include "platform/shell/Browser.h"
#include "setup/installer/Installation/BrowserFailures.h"
#include "setup/installer/Installation/DistributionCodes.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/Installation/InstallOps.h"
#include "setup/installer/Installation/ShellFolders.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/xqvUtils/RunEntry.h"

namespace Installation {

using RegistryCalls::HKEY_CURRENT_USER;
using RegistryCalls::HKEY_LOCAL_MACHINE;
using RegistryCalls::TRegKind;
using RegistryCalls::TRegVariant;

namespace {

constexpr unsigned kFolderMode = 0755;
constexpr const char* kLinkName = kProgramLinkName;
constexpr const char* kDisplayName = "Farlake Quillon";
// A configuration line that begins with this word holds the threshold that KeepThreshold carries
// across reinstalls.
constexpr const char* kThresholdWord = "required_hits";

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// stat follows links, so a link to a regular file counts as a file here and in FilesOf.
bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Also needs the owner's execute bit, which CheckSources requires of the setup's programs.
bool IsProgram(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// The installable files of a folder, by name: regular files and links to
// them, not hidden ones, not recursing.
std::vector<std::string> FilesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // Errors go to ec, so a missing or unreadable folder gives an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name[0] == '.') continue;
        if (IsFile(folder + "/" + name)) names.push_back(name);
    }
    // Sorting makes the files install in the same order on every run.
    std::sort(names.begin(), names.end());
    return names;
}

// The first line of the text that starts with the threshold word.
std::string ThresholdLine(std::string_view text) {
    // rfind(word, 0) == 0 is a prefix test: only lines that begin with the word match.
    for (const std::string& line : TextLines(text))
        if (line.rfind(kThresholdWord, 0) == 0) return line;
    return {};
}

// The new configuration with the threshold line of the installed one, which
// holds the filter sensitivity the user chose.
std::string KeepThreshold(const std::string& fresh, const std::string& installedLine) {
    std::string out;
    bool replaced = false;
    size_t start = 0;
    // Splits on '\n' and keeps each break, so every other line passes through unchanged; a last
    // line without a break ends at fresh.size().
    while (start < fresh.size()) {
        size_t end = fresh.find('\n', start);
        end = end == std::string::npos ? fresh.size() : end + 1;
        std::string_view line(fresh.data() + start, end - start);
        // Example: fresh "a\nrequired_hits 5\nb\n" and the installed line "required_hits 3" give
        // "a\nrequired_hits 3\nb\n"; only the first matching line is replaced.
        if (!replaced && line.rfind(kThresholdWord, 0) == 0) {
            out += installedLine + "\n";
            replaced = true;
        } else {
            out += line;
        }
        start = end;
    }
    // When fresh has no threshold line, the user's line is added at the end.
    if (!replaced) out += installedLine + "\n";
    return out;
}

}  // namespace

TInstallRun::TInstallRun(IInstallerUI& ui, TInstallManifest& manifest, TInstallSettings settings)
    : ui_(ui), manifest_(manifest), settings_(std::move(settings)) {
    // The trailing '/' lets SetupFolder + name form a path everywhere below.
    if (!settings_.SetupFolder.empty() && settings_.SetupFolder.back() != '/')
        settings_.SetupFolder += '/';
}

void TInstallRun::Fail(const std::string& text) { failures_.push_back(text); }

TBoxAnswer TInstallRun::Box(const std::string& text, TBoxKind kind, TBoxButtons buttons) {
    return ui_.MessageBox(text, kind, buttons);
}

bool TInstallRun::SourceExists(const std::string& name) const {
    return IsFile(settings_.SetupFolder + name);
}

bool TInstallRun::Install(const std::string& name, const std::string& target, bool optional) {
    // An optional file missing from the setup folder returns false but adds no failure.
    const std::string source = settings_.SetupFolder + name;
    // A file the distribution does not carry (a licence, the help) is no failure.
    if (optional && !SourceExists(name)) return false;
    // The programs the uninstaller runs or knows an install folder by.
    const bool program = name == kMainProgram || name == kRegistrationHelper ||
                         name == kOutlookAddin || name == kScoringProgram || name == kLearningTool;
    // Programs go through CopyProgramTo so their digests are recorded; every other file goes
    // through CopyFileTo.
    std::string error;
    if (program ? CopyProgramTo(manifest_, source, target, &error)
                : CopyFileTo(manifest_, source, target, &error)) {
        // copied_ holds the targets this run wrote, which EarlierDatabaseInstalled tells apart
        // from files left by an earlier install.
        copied_.insert(target);
        return true;
    }
    Fail("Cannot install " + target + ": " + error);
    return false;
}

// --- Before anything is written

bool TInstallRun::CheckSources() {
    // What is wrong with the setup folder, and what with the install folder.
    std::vector<std::string> sources;
    // These three must exist in the setup folder with the owner's execute bit; the rules
    // configuration only has to exist.
    for (const char* name : {kMainProgram, kScoringProgram, kLearningTool})
        if (!IsProgram(settings_.SetupFolder + name))
            sources.push_back(name + std::string(" is missing or unusable."));
    const std::string rules = std::string(kRulesFolder) + "/" + kLocalConfiguration;
    if (!SourceExists(rules)) sources.push_back(rules + " is missing.");

    std::vector<std::string> targets;
    const std::string& dir = choices_.InstallDir;
    if (dir.empty() || dir[0] != '/') {
        targets.push_back("The install folder \"" + dir + "\" is not an absolute folder.");
    } else {
        // The nearest folder that exists must let us create what is missing.
        std::string existing = dir;
        // Walks up to the nearest existing folder: for "/opt/farlake/q" where only "/opt" exists,
        // "/opt" is checked. A path cut down to "" becomes "/".
        while (!Exists(existing) && existing.find('/') != std::string::npos) {
            existing = existing.substr(0, existing.rfind('/'));
            if (existing.empty()) existing = "/";
        }
        if (!IsFolder(existing))
            targets.push_back(existing + " is not a folder.");
        else if (::access(existing.c_str(), W_OK | X_OK) != 0)
            targets.push_back("The folder " + existing + " may not be written to.");
    }
    std::vector<std::string> others;
    // A manifest left unusable by loading stops the install, since nothing made could be recorded.
    if (!manifest_.SaveError().empty()) others.push_back(manifest_.SaveError());
    if (sources.empty() && targets.empty() && others.empty()) return true;

    std::string text;
    auto section = [&](const std::string& head, const std::vector<std::string>& problems) {
        if (problems.empty()) return;
        if (!text.empty()) text += "\n\n";
        text += head + ":\n";
        for (const auto& p : problems) text += "\n- " + p;
        failures_.insert(failures_.end(), problems.begin(), problems.end());
    };
    // failures_ is cleared and then refilled by section, so it lists only these problems.
    failures_.clear();
    section("Quillon cannot be installed from " + settings_.SetupFolder, sources);
    section("Quillon cannot be installed into " + dir, targets);
    section("Quillon cannot be installed", others);
    ui_.SetStatus(kStatusImpossible);
    Box(text, TBoxKind::Error, TBoxButtons::OK);
    // Returns before Begin, so a failed check writes nothing at all.
    return false;
}

// --- The run

bool TInstallRun::Run(const TInstallChoices& choices) {
    choices_ = choices;
    // Trailing slashes are trimmed, keeping "/" alone, so InstallDir + "/" + name has one slash
    // and matches the paths kept in copied_.
    while (choices_.InstallDir.size() > 1 && choices_.InstallDir.back() == '/')
        choices_.InstallDir.pop_back();
    // Everything a previous Run left is reset, including the global DownloadCancelFlag, so Run can
    // be called again after an early stop.
    failures_.clear();
    copied_.clear();
    exePath_.clear();
    completed_ = false;
    programInstalled_ = false;
    asked_ = false;
    answer_ = true;
    cancelled_ = false;
    stop_ = std::stop_source();
    InetDownloads::DownloadCancelFlag = false;
    if (!CheckSources()) return false;
    const auto ask = [this](const std::string& text, TBoxKind kind, TBoxButtons buttons) {
        return Box(text, kind, buttons);
    };
    // The checks come first, so the user is asked to close Quillon only when the install can go
    // ahead.
    if (!OfferToClose(ask, kCloseQuillonQuestion, "Setup", settings_.Close)) {
        failures_ = {"Farlake Quillon is still running."};
        ui_.SetStatus(kStatusNotInstalled);
        Box(kRunSetupAgainText, TBoxKind::Information, TBoxButtons::OK);
        return false;
    }
    // From here on things are made: the record of them is written first.
    std::string error;
    // Begin writes out what was held since LoadHeld and makes every later Add save at once; if it
    // fails, nothing is made.
    if (!manifest_.Begin(&error)) {
        failures_ = {error};
        ui_.SetStatus(kStatusImpossible);
        Box("Quillon cannot be installed:\n\n- " + error, TBoxKind::Error, TBoxButtons::OK);
        return false;
    }

    // Read before WriteLocation writes kLocationValue; read afterwards, every run would look like
    // a reinstall.
    previousInstallation_ =
        RegistryCalls::RegistryValueExists(HKEY_LOCAL_MACHINE, kProductKey, kLocationValue) ||
        RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, kProductKey, kLocationValue);

    ui_.SetProgressMaximum(12);
    ui_.SetStatus(kStatusRegistry);
    // Steps do not stop on failure: each one records its problems and the next one still runs.
    Step(&TInstallRun::WriteLocation);
    Step(&TInstallRun::WriteInitialSettings);
    ui_.SetStatus(kStatusCopying);
    Step(&TInstallRun::CreateInstallDir);
    Step(&TInstallRun::CopyFiles);
    ui_.SetStatus(kStatusShortcuts);
    Step(&TInstallRun::CreateShortcuts);
    Step(&TInstallRun::InstallUninstaller);

    ui_.SetStatus(kStatusDatabase);
    ui_.EnableDownloadCancel(true);
    DownloadDatabase();
    ui_.EnableDownloadCancel(false);

    WriteDefaults();
    // A save that failed during the run, with its entries only in memory, is reported with the
    // other failures.
    if (!manifest_.SaveError().empty()) Fail(manifest_.SaveError());
    completed_ = true;
    // From here Run returns true whatever failed; only the early stops above return false.
    if (!programInstalled_) {
        // Without its program nothing of it can run.
        ui_.SetStatus(kStatusNotInstalled);
        std::string text = "Quillon was not installed: its program " + exePath_ +
                           " could not be written. These steps failed:\n";
        for (const auto& f : failures_) text += "\n- " + f;
        text += "\n\nPlease run Setup again once they can be done.";
        Box(text, TBoxKind::Error, TBoxButtons::OK);
    } else if (failures_.empty()) {
        ui_.SetStatus(kStatusComplete);
    } else {
        ui_.SetStatus(kStatusProblems);
        std::string text = "Quillon was installed, but these steps failed:\n";
        for (const auto& f : failures_) text += "\n- " + f;
        Box(text, TBoxKind::Warning, TBoxButtons::OK);
    }
    return true;
}

void TInstallRun::Step(void (TInstallRun::*operation)()) {
    const auto start = std::chrono::steady_clock::now();
    (this->*operation)();
    // Each step lasts at least StepMinimum so its status stays readable; a longer step returns at
    // once.
    std::this_thread::sleep_until(start + settings_.StepMinimum);
}

void TInstallRun::WriteLocation() {
    // The codes key is created and recorded in HKEY_CURRENT_USER; its failure adds nothing to
    // failures_.
    CreateRecordedKey(manifest_, HKEY_CURRENT_USER, Affiliates::kCodesKey);
    const TRegVariant program(choices_.InstallDir + "/" + kMainProgram);
    // HKEY_LOCAL_MACHINE is tried first and HKEY_CURRENT_USER only when that fails. Each attempt
    // is recorded before its write, so a refused first write leaves entries that may name nothing,
    // which the manifest reads as nothing to remove.
    if (!SetRecordedValue(manifest_, HKEY_LOCAL_MACHINE, kProductKey, TRegKind::String,
                          kLocationValue, program) &&
        !SetRecordedValue(manifest_, HKEY_CURRENT_USER, kProductKey, TRegKind::String,
                          kLocationValue, program))
        Fail("Cannot record the install folder in the registry.");
}

void TInstallRun::WriteInitialSettings() {
    // Start at login is the user's choice: a reinstall that finds it switched
    // off leaves it off, one that finds it on points it at this program.
    if (!previousInstallation_ || xqvUtils::RunEntryExists()) {
        const std::string program = choices_.InstallDir + "/" + kMainProgram;
        CreateRecordedKey(manifest_, HKEY_CURRENT_USER, xqvUtils::kRunKey);
        // WriteRunEntry takes no manifest, so the registry value, the autostart folder and the
        // autostart file are recorded here before it runs.
        manifest_.Add(
            {TManifestKind::Value, xqvUtils::kRunKey, HKEY_CURRENT_USER, xqvUtils::kRunValue});
        // The autostart folder too, when it is made here.
        std::string error;
        if (!MakeFolders(manifest_, ShellFolder(kShellStartUp), 0700, &error)) Fail(error);
        manifest_.Add(
            {TManifestKind::Link, platform::shell::AutostartFile(xqvUtils::kRunAutostartName)});
        if (!xqvUtils::WriteRunEntry(program))
            Fail("Cannot write the entry that starts Quillon at login.");
    }
    ui_.AdvanceProgress();
}

void TInstallRun::CreateInstallDir() {
    // An install folder that already exists is left as it is and not recorded.
    if (IsFolder(choices_.InstallDir)) return;
    std::string error;
    if (!MakeFolders(manifest_, choices_.InstallDir, kFolderMode, &error)) Fail(error);
    ui_.AdvanceProgress();
}

void TInstallRun::CopyFiles() {
    const std::string& dir = choices_.InstallDir;
    CopyRules();
    ui_.AdvanceProgress();

    std::string error;
    const std::string bayes = std::string(kRulesFolder) + "/bayes";
    // The database folder is made even when no database files are copied into it.
    if (!MakeFolders(manifest_, dir + "/" + bayes, kFolderMode, &error)) Fail(error);
    const auto database = FilesOf(settings_.SetupFolder + bayes);
    // Database files are copied only when the setup carries some and
    // MayOverwriteDatabase(TWording::Update) returns true.
    if (!database.empty() && MayOverwriteDatabase(TWording::Update))
        for (const auto& name : database)
            Install(bayes + "/" + name, dir + "/" + bayes + "/" + name);

    Install(kScoringLicence, dir + "/" + kScoringLicence, true);
    Install(kScoringProgram, dir + "/" + kScoringProgram);
    ui_.AdvanceProgress();
    Install(kLearningTool, dir + "/" + kLearningTool);
    ui_.AdvanceProgress();

    const std::string program = dir + "/" + kMainProgram;
    // programInstalled_ later decides whether the run counts as an install; exePath_ is set even
    // on failure so the final message can name the program.
    programInstalled_ = Install(kMainProgram, program);
    exePath_ = program;
    if (!WriteResellerCodes(settings_.SetupFolder, manifest_, &error))
        Fail("The reseller codes were not stored: " + error);
    // Registration runs the installed program, so it needs the copy to have worked.
    if (programInstalled_) RegisterAutomationServer();
    ui_.AdvanceProgress();

    // The help is optional: a setup folder without it installs none.
    if (!FilesOf(settings_.SetupFolder + kHelpFolder).empty()) {
        if (MakeFolders(manifest_, dir + "/" + kHelpFolder, kFolderMode, &error))
            for (const auto& name : FilesOf(settings_.SetupFolder + kHelpFolder))
                Install(std::string(kHelpFolder) + "/" + name, dir + "/" + kHelpFolder + "/" + name,
                        true);
        else
            Fail(error);
    }
    ui_.AdvanceProgress();
    Install(kLicenceFile, dir + "/" + kLicenceFile, true);

    if (SourceExists(kOutlookAddin)) {
        const std::string library = dir + "/" + kOutlookAddin;
        // The helper must be in place before the library, and both before RegisterAddin runs the
        // helper on the library.
        if (Install(kRegistrationHelper, dir + "/" + kRegistrationHelper) &&
            Install(kOutlookAddin, library))
            RegisterAddin(library);
    } else {
        // A missing add-in or plug-in counts as a failure, so the run then ends with a warning.
        Fail(std::string(kOutlookAddin) +
             " is not in the setup folder; the Outlook add-in was not installed.");
    }

    if (SourceExists(kEudoraPlugin)) {
        const std::string folder = EudoraPluginsFolder(dir);
        if (MakeFolders(manifest_, folder, kFolderMode, &error))
            Install(kEudoraPlugin, folder + "/" + kEudoraPlugin);
        else
            Fail(error);
    } else {
        Fail(std::string(kEudoraPlugin) +
             " is not in the setup folder; the Eudora plug-in was not installed.");
    }
    ui_.AdvanceProgress();
}

void TInstallRun::CopyRules() {
    const std::string source = settings_.SetupFolder + kRulesFolder;
    const std::string target = choices_.InstallDir + "/" + kRulesFolder;
    std::string error;
    if (!MakeFolders(manifest_, target, kFolderMode, &error)) {
        Fail(error);
        return;
    }
    for (const auto& name : FilesOf(source)) {
        const std::string to = target + "/" + name;
        std::string installed;
        // Only the local configuration is merged, and only when the installed one can be read and
        // has a threshold line and the new one can be read and stat'ed; otherwise Install copies
        // it over.
        if (name == kLocalConfiguration &&
            platform::files::ReadRegularFile(to, installed, kCodeFileLimit) ==
                platform::files::TReadResult::Read) {
            const std::string line = ThresholdLine(installed);
            std::string fresh;
            struct stat st;
            if (!line.empty() &&
                platform::files::ReadRegularFile(source + "/" + name, fresh, kCodeFileLimit) ==
                    platform::files::TReadResult::Read &&
                ::stat((source + "/" + name).c_str(), &st) == 0) {
                // Written with the source's permission bits through WriteFileTo, so the target is
                // recorded but not added to copied_, which only Install fills.
                if (!WriteFileTo(manifest_, to, KeepThreshold(fresh, line), st.st_mode & 0777,
                                 &error))
                    Fail("Cannot install " + to + ": " + error);
                continue;
            }
        }
        Install(std::string(kRulesFolder) + "/" + name, to);
    }
}

void TInstallRun::RegisterAutomationServer() {
    const std::string service = platform::bus::ServiceFilePath(Quillon_TLB::kBusName);
    // Recorded before the tool runs: the automation entry, any services folders quillon may
    // create, and the service file.
    manifest_.Add({TManifestKind::Automation, exePath_});
    // quillon makes the bus's services folder when it is missing.
    RecordMissingFolders(manifest_, platform::bus::SessionServicesFolder());
    manifest_.Add({TManifestKind::File, service});
    const TToolRun run =
        RunTool(exePath_, {"/regserver"}, settings_.ToolLimit, choices_.InstallDir);
    // A quillon that is already running answers "/regserver" by waking up
    // and ends without registering: only the service file tells. quillon
    // names itself by its resolved path (a folder on the way may be a link).
    std::string text;
    platform::files::ReadRegularFile(service, text, 64 * 1024);
    std::error_code ec;
    const std::string resolved = std::filesystem::canonical(exePath_, ec).string();
    bool registered = false;
    // Compared with the file written for exePath_ and for its canonical path; if canonical fails,
    // exePath_ is tried twice. Success needs both the tool's exit and a match.
    for (const std::string& name : {exePath_, ec ? exePath_ : resolved})
        registered =
            registered || text == platform::bus::ServiceFileText(Quillon_TLB::kBusName,
                                                                 Quillon_TLB::ServerCommand(name));
    if (run.Result.Succeeded() && registered) return;
    std::string why =
        run.Result.Succeeded()
            ? "the session bus does not name " + exePath_ + " (is an older Quillon still running?)"
            : kMainProgram + std::string(" /regserver ") + run.Result.Describe();
    if (!run.FirstLine.empty()) why += ": " + run.FirstLine;
    Fail("The automation server was not registered: " + why);
}

void TInstallRun::RegisterAddin(const std::string& library) {
    const std::string helper = choices_.InstallDir + "/" + kRegistrationHelper;
    // The helper is stored with the library because undoing the registration runs HELPER /s /u on
    // it.
    manifest_.Add({TManifestKind::Addin, library, HKEY_CURRENT_USER, helper});
    // The registration makes Office's keys on the way to its own when they
    // are missing; they go again once empty.
    RecordMissingKeys(manifest_, HKEY_CURRENT_USER, kOutlookAddinKey);
    // Run with no working folder, unlike the automation server.
    const TToolRun run = RunTool(helper, {"/s", library}, settings_.ToolLimit);
    if (run.Result.Succeeded()) return;
    std::string why = kRegistrationHelper + std::string(" ") + run.Result.Describe();
    if (!run.FirstLine.empty()) why += ": " + run.FirstLine;
    Fail("The Outlook add-in was not registered: " + why);
}

void TInstallRun::CreateShortcuts() {
    const std::vector<std::string> program = {choices_.InstallDir + "/" + kMainProgram,
                                              "/shortcut"};
    std::string error;
    if (choices_.Desktop) {
        const std::string desktop = ShellFolder(kShellDesktop);
        // The desktop folder is never created: a missing one is reported and no link is made.
        if (!IsFolder(desktop))
            Fail("There is no desktop folder (" + desktop + "); the desktop link was not made.");
        else if (!WriteLink(manifest_, desktop + "/" + kLinkName + ".desktop", kLinkName, program,
                            0755, &error))
            Fail(error);
    }
    ui_.AdvanceProgress();
    // Without a start menu the two remaining progress steps are not advanced.
    if (!choices_.StartMenu) return;

    const std::string menu = ShellFolder(kShellPrograms) + kMenuSubfolder;
    if (!MakeFolders(manifest_, menu, kFolderMode, &error)) {
        Fail(error);
        return;
    }
    if (!WriteLink(manifest_, menu + "/" + kLinkName + ".desktop", kLinkName, program, 0644,
                   &error))
        Fail(error);
    ui_.AdvanceProgress();
    // The uninstall link would lead nowhere without the uninstaller.
    if (SourceExists(kUninstaller) &&
        !WriteLink(manifest_, menu + "/" + kUninstallLinkName + ".desktop", kUninstallLinkName,
                   {WindowsFolder() + "/" + kUninstaller}, 0644, &error))
        Fail(error);
    ui_.AdvanceProgress();
}

void TInstallRun::InstallUninstaller() {
    const std::string folder = WindowsFolder();
    std::string error;
    bool installed = false;
    if (!SourceExists(kUninstaller))
        Fail(std::string(kUninstaller) +
             " is not in the setup folder; there is no uninstaller and no uninstall entry.");
    else if (!MakeFolders(manifest_, folder, kFolderMode, &error))
        Fail(error);
    else
        installed = Install(kUninstaller, folder + "/" + kUninstaller);
    ui_.AdvanceProgress();
    // The uninstall entry is written only once the uninstaller itself was copied.
    if (installed && CreateRecordedKey(manifest_, HKEY_CURRENT_USER, kUninstallKey)) {
        ui_.AdvanceProgress();
        const bool name =
            SetRecordedValue(manifest_, HKEY_CURRENT_USER, kUninstallKey, TRegKind::String,
                             "DisplayName", TRegVariant(std::string(kDisplayName)));
        ui_.AdvanceProgress();
        const bool command =
            SetRecordedValue(manifest_, HKEY_CURRENT_USER, kUninstallKey, TRegKind::String,
                             "UninstallString", TRegVariant(folder + "/" + kUninstaller));
        ui_.AdvanceProgress();
        if (!name || !command) Fail("Cannot write the uninstall entry.");
    } else {
        if (installed) Fail("Cannot create the uninstall entry.");
        // Both branches advance progress four times in all.
        for (int i = 0; i < 3; ++i) ui_.AdvanceProgress();
    }
}

void TInstallRun::WriteDefaults() {
    // The database version is written only when missing, so an existing value stays; the engine
    // version is always written.
    if (!RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, kOptionsKey,
                                            RegistrySchema::kDatabaseVersion.Name))
        SetRecordedValue(manifest_, HKEY_CURRENT_USER, kOptionsKey, TRegKind::Integer,
                         RegistrySchema::kDatabaseVersion.Name,
                         TRegVariant(RegistrySchema::kDatabaseVersion.DefaultNumber));
    // The rules just copied are the setup's own.
    SetRecordedValue(manifest_, HKEY_CURRENT_USER, kOptionsKey, TRegKind::Integer,
                     RegistrySchema::kEngineVersion.Name,
                     TRegVariant(RegistrySchema::kEngineVersion.DefaultNumber));
}

bool TInstallRun::DatabaseInstalled() const {
    const std::string bayes = choices_.InstallDir + "/" + kRulesFolder + "/bayes/";
    // Either learning database file is enough to count as installed.
    return Exists(bayes + "bayes_seen") || Exists(bayes + "bayes_toks");
}

bool TInstallRun::EarlierDatabaseInstalled() const {
    const std::string bayes = choices_.InstallDir + "/" + kRulesFolder + "/bayes/";
    for (const char* name : {"bayes_seen", "bayes_toks"})
        if (Exists(bayes + name) && !copied_.count(bayes + name)) return true;
    return false;
}

// --- Finish

std::vector<std::string> TInstallRun::FinishActions(const std::string& installDir, bool finished,
                                                    bool launchProgram, bool viewHelp) {
    // Only after a completed run and only when no ResolveDNS value exists: it is set true exactly
    // when neither database file exists.
    if (completed_ && !RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, kOptionsKey,
                                                          RegistrySchema::kResolveDNS.Name)) {
        // Without a learning database the DNS blacklist does the early work.
        const std::string bayes = installDir + "/" + kRulesFolder + "/bayes/";
        const bool none = !Exists(bayes + "bayes_seen") && !Exists(bayes + "bayes_toks");
        SetRecordedValue(manifest_, HKEY_CURRENT_USER, kOptionsKey, TRegKind::Boolean,
                         RegistrySchema::kResolveDNS.Name, TRegVariant(none));
    }
    // Only the program this run wrote: one left from before may not match the rest.
    const bool installed = programInstalled_ && IsFile(exePath_);
    if (launchProgram && installed) {
        platform::process::TRunRequest request;
        request.Program = exePath_;
        request.Arguments = {"/shortcut"};
        request.WorkingFolder = installDir;
        request.Deadline = std::chrono::milliseconds(1000);
        // Started with "/shortcut" in the install folder, with a 1000 ms deadline on the request.
        platform::process::Launch(request);
    }
    // The wizard ends next: what no browser could be opened for, at once or
    // a while later, goes back to it to be shown.
    TBrowserFailures browser;
    if (finished && viewHelp && installed) {
        // The help index is looked for beside the installed program, in the folder part of
        // exePath_.
        const std::string help = exePath_.substr(0, exePath_.rfind('/') + 1) + kHelpIndex;
        if (IsFile(help)) platform::shell::OpenDocument(help);
    }
    // The dispatch page opens only when connected and BuildDispatchURL gives a non-empty URL.
    if (installed && InetDownloads::IsInternetConnected()) {
        const std::string url = Affiliates::BuildDispatchURL(
            Affiliates::kCodesKey, Affiliates::PageCode::SetupFinished, exePath_);
        if (!url.empty()) platform::shell::OpenUrl(url);
    }
    return browser.Wait();
}

void TInstallRun::CancelDownload() {
    // Sets all three stop signals that the download may watch; Run resets each one at its start.
    cancelled_ = true;
    InetDownloads::DownloadCancelFlag = true;
    stop_.request_stop();
}

}  // namespace Installation
