// The learning-database step of the installation run: the dispatch
// service's status line says which database version it has; a newer one of
// the same major version is downloaded as a ZIP archive holding "bayes_seen"
// and "bayes_toks". It replaces the installed database only when the archive
// unpacked completely into a fresh private folder and the learning tool can
// read the result; otherwise the installed database stays as it was.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/files/TempFiles.h"
#include "platform/process/Process.h"
#include "platform/shell/Browser.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/Installation/InstallOps.h"
#include "setup/installer/Installation/InstallRun.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/TextWrap/TextWrap.h"
#include "shared/unzip/ZipExtract.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace Installation {

using RegistryCalls::HKEY_CURRENT_USER;
using RegistryCalls::TRegKind;
using RegistryCalls::TRegVariant;

namespace {

// Picked by the TWording given to MayOverwriteDatabase; only the first question of a run is ever
// shown, since its answer is kept for the rest of the run.
constexpr const char* kUpdateWording =
    "If you have been using Quillon, you should not update the learning database again. "
    "Updating it again will overwrite the learning database on your computer where Quillon has "
    "stored information about which e-mails you consider to be spam. Are you sure you want to "
    "overwrite it?";
constexpr const char* kDownloadWording =
    "If you have been using Quillon, you should not download the learning database again. "
    "Downloading it again will overwrite the learning database on your computer where Quillon "
    "has stored information about which e-mails you consider to be spam. Are you sure you want "
    "to overwrite it?";
// Shown in a loop by DownloadDatabase: "OK" checks the connection again, and any other answer
// skips the database step.
constexpr const char* kNoConnection =
    "No Internet connection present.\r\nPlease click \"Cancel\" to skip update or \"OK\" to "
    "retry.";
constexpr const char* kNewVersion =
    "New version of Quillon available.\r\nWould you like to get it now?";
constexpr const char* kNotUpdated = "Database was not updated.";
constexpr const char* kDownloadFailed = "Unable to download database.";
// Both are required in the unpacked archive and are installed in this order; a missing one stops
// the install before anything is written.
constexpr const char* kDatabaseFiles[] = {"bayes_seen", "bayes_toks"};
// The learning tool's dump of a readable database holds this line.
constexpr const char* kDumpMarker = "non-token data: bayes db version";

// Field index of the status line as a number, or fallback.
int64_t StatusField(const std::string& line, int index, int64_t fallback) {
    const std::string field = xqvUtils::ExtractField(line, '|', index);
    // More than 18 digits could overflow the int64_t in the loop below, so a longer field counts
    // as unreadable. A sign, space or other non-digit also gives the fallback.
    if (field.empty() || field.size() > 18) return fallback;
    int64_t n = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return fallback;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool IsFile(const std::string& path) {
    struct stat st;
    // lstat, not stat, so a symbolic link to a file does not count as one.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes a folder this step made, with what it holds.
struct TFolderGuard {
    std::string path;
    // Runs on every return from InstallDatabase, so the unpacked files never outlive the step,
    // whether it succeeded or not; an empty path removes nothing.
    ~TFolderGuard() {
        if (!path.empty()) xqvUtils::DeleteTree(path);
    }
};

}  // namespace

bool TInstallRun::MayOverwriteDatabase(TWording wording) {
    // The stored answer holds even when the later step asks with the other wording.
    if (asked_) return answer_;
    // What this run copied seconds before is nothing the user trained.
    if (!EarlierDatabaseInstalled()) return true;
    const std::string text =
        TextWrap::WrapText(wording == TWording::Download ? kDownloadWording : kUpdateWording,
                           TextWrap::kCRLF, TextWrap::kMessageBreakChars, 65);
    // Any answer but "No" counts as consent.
    answer_ = Box(text, TBoxKind::Confirmation, TBoxButtons::YesNo) != TBoxAnswer::No;
    asked_ = true;
    return answer_;
}

void TInstallRun::DownloadDatabase() {
    if (!choices_.CheckForUpdate) return;
    // Without the program there is no address to ask (its failure is listed).
    if (!IsFile(exePath_)) return;
    try {
        // Repeats while no connection is reported; a cancel that arrives during the box also ends
        // the loop.
        while (!InetDownloads::IsInternetConnected()) {
            if (Box(kNoConnection, TBoxKind::Error, TBoxButtons::OKCancel) != TBoxAnswer::OK ||
                cancelled_)
                return;
        }
        auto limits = settings_.DownloadLimits;
        // The run's stop source reaches into every download of this step, so a stop request ends a
        // transfer that is waiting on the network.
        limits.Stop = stop_.get_token();
        const std::string statusLine = InetDownloads::DownloadURL(
            Affiliates::BuildDispatchURL(Affiliates::kCodesKey, Affiliates::PageCode::StatusLine,
                                         exePath_),
            "", false, {}, limits);
        // The status line's field 4 is the server's database version and field 5 the expected size
        // for the progress bar; an unreadable field falls back to 101 and 1000.
        int64_t server = StatusField(statusLine, 4, 101);
        const int64_t size = StatusField(statusLine, 5, 1000);
        int64_t local = 100;
        // Without a recorded version the local one counts as 100.
        if (RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, kOptionsKey,
                                               RegistrySchema::kDatabaseVersion.Name))
            local = RegistryCalls::GetRegistryInteger(HKEY_CURRENT_USER, kOptionsKey,
                                                      RegistrySchema::kDatabaseVersion.Name);
        // With no database files in place the versions are forced to 100 and 101, so the download
        // always happens whatever the server says, and 101 is then recorded as the installed
        // version.
        if (!DatabaseInstalled()) {
            local = 100;
            server = 101;
        }
        if (local >= server) return;
        // The hundreds are the major version: local 205 against server 310 gives 2 < 3, so the
        // program's download page is offered and no database is fetched; local 205 against server
        // 230 passes on to the download.
        if (local / 100 < server / 100) {
            if (Box(kNewVersion, TBoxKind::Information, TBoxButtons::YesNo) == TBoxAnswer::Yes)
                platform::shell::OpenUrl(Affiliates::BuildDispatchURL(
                    Affiliates::kCodesKey, Affiliates::PageCode::ProgramDownload, exePath_));
            else
                Box(kNotUpdated, TBoxKind::Plain, TBoxButtons::OK);
            return;
        }
        if (!MayOverwriteDatabase(TWording::Download)) return;

        // The bar's scale comes from the status line's size field; the callback below moves it to
        // the downloaded byte count as the transfer goes on.
        ui_.SetProgressMaximum(size);
        ui_.SetProgressPosition(0);
        ui_.SetStatus(kStatusDownloading);
        platform::files::TTempFile archive("tdb");
        if (archive.Path().empty()) {
            Fail("No temporary file could be made for the learning database.");
            return;
        }
        // The cap applies only to the archive; the status line was fetched with the limits as they
        // were before this line.
        limits.FileLimit = settings_.DatabaseLimit;
        std::string why;
        const std::string result = InetDownloads::DownloadURL(
            Affiliates::BuildDispatchURL(Affiliates::kCodesKey,
                                         Affiliates::PageCode::LearningDatabase, exePath_),
            archive.Path(), true,
            [this] { ui_.SetProgressPosition(InetDownloads::DownloadByteCount); }, limits, &why);
        // cancelled_ is checked as well, because a cancel confirmed just as the transfer ended
        // still leaves nothing installed.
        if (cancelled_ || result == InetDownloads::kCancelRequest) {
            ui_.SetStatus(kStatusCancelled);
            return;
        }
        if (result != InetDownloads::kDownloadDone) {
            Box(kDownloadFailed, TBoxKind::Plain, TBoxButtons::OK);
            // The detailed reason is preferred; the bare result code is used only when there is
            // none.
            Fail("The learning database could not be downloaded (" + (why.empty() ? result : why) +
                 ").");
            return;
        }
        if (InstallDatabase(archive.Path(), static_cast<int32_t>(server)))
            ui_.SetStatus(kStatusDone);
    } catch (const std::exception& e) {
        Fail(std::string("The learning database was not updated: ") + e.what());
    }
}

bool TInstallRun::InstallDatabase(const std::string& archive, int32_t version) {
    // A fresh folder of our own in the private temporary folder: nothing of
    // an earlier or another download can be mixed in.
    const std::string folder =
        archive.substr(0, archive.rfind('/') + 1) + xqvUtils::NewGUIDText() + "/";
    if (::mkdir(folder.c_str(), 0700) != 0) {
        Fail("No folder could be made to unpack the learning database.");
        return false;
    }
    TFolderGuard guard{folder};
    std::vector<unzip::TZipFailure> failures;
    std::string why;
    // Of the collected failures only the first is reported; a size overrun gets its own wording
    // with the limit.
    if (!unzip::ExtractAllFromZip(archive, folder, &failures, settings_.DatabaseUnpackedLimit)) {
        why = "the archive did not unpack";
        if (!failures.empty() && failures[0].Code == unzip::kZipTooLarge)
            why = "the archive would unpack to more than " +
                  std::to_string(settings_.DatabaseUnpackedLimit) + " bytes";
        else if (!failures.empty())
            why += " (" + (failures[0].Name.empty() ? "archive" : failures[0].Name) + ": code " +
                   std::to_string(failures[0].Code) + ")";
    } else {
        // Only the first missing file is named.
        for (const char* name : kDatabaseFiles)
            if (why.empty() && !IsFile(folder + name))
                why = std::string("the archive holds no ") + name;
    }
    // The learning tool is run only on a complete unpack, and not after a cancel.
    if (why.empty() && !cancelled_) DatabaseUsable(folder, why);
    // Checked after the tool has run, because a cancel may stop it partway.
    if (cancelled_) {
        ui_.SetStatus(kStatusCancelled);
        return false;
    }
    if (!why.empty()) {
        Fail("The downloaded learning database was not installed: " + why +
             "; the installed one was kept.");
        return false;
    }

    // Both files are written beside their targets first and put in place
    // together, so the installed pair never mixes two versions.
    const std::string bayes = choices_.InstallDir + "/" + kRulesFolder + "/bayes/";
    std::string error;
    // The trailing '/' is cut off for MakeFolders, which also records in the manifest the folders
    // it makes.
    if (!MakeFolders(manifest_, bayes.substr(0, bayes.size() - 1), 0755, &error)) {
        Fail(error);
        return false;
    }
    std::vector<std::unique_ptr<platform::files::TAtomicFile>> files;
    for (const char* name : kDatabaseFiles) {
        // The file is recorded before it is written, so even a half-done install is in the
        // manifest.
        manifest_.Add({TManifestKind::File, bayes + name});
        std::string bytes;
        auto file = std::make_unique<platform::files::TAtomicFile>(bayes + name);
        // Each file is read whole and staged beside its target with mode 0600; a failure returns
        // before any commit, so neither installed file is replaced.
        if (platform::files::ReadRegularFile(folder + name, bytes) !=
                platform::files::TReadResult::Read ||
            !file->Open(0600) || !file->Write(bytes.data(), bytes.size())) {
            Fail("Cannot install " + bayes + name + ": " + file->Error());
            return false;
        }
        files.push_back(std::move(file));
    }
    // Commits only run once both files are staged, in kDatabaseFiles order.
    for (auto& file : files) {
        if (!file->Commit()) {
            Fail("Cannot install the learning database: " + file->Error());
            return false;
        }
    }
    // The version is written only after both commits, so the recorded value describes the files
    // now in place; SetRecordedValue records it in the manifest too.
    SetRecordedValue(manifest_, HKEY_CURRENT_USER, kOptionsKey, TRegKind::Integer,
                     RegistrySchema::kDatabaseVersion.Name, TRegVariant(version));
    return true;
}

bool TInstallRun::DatabaseUsable(const std::string& folder, std::string& why) {
    platform::files::TTempFile output("sal");
    platform::process::TRunRequest request;
    // The installed learning tool is run, so this works only after CopyFiles has put it in place.
    request.Program = choices_.InstallDir + "/" + kLearningTool;
    // Only our rules folder, as the learner runs it, and the unpacked files.
    request.Arguments = {"-C",
                         choices_.InstallDir + "/" + kRulesFolder,
                         "--siteconfigpath=/dev/null",
                         "-p",
                         "/dev/null",
                         "--dbpath",
                         folder + "bayes",
                         "--dump",
                         "magic"};
    request.StdoutFile = output.Path();
    request.StderrFile = "/dev/null";
    request.WorkingFolder = choices_.InstallDir;
    // The deadline and the run's stop token keep a hanging tool from blocking the run.
    request.Deadline = settings_.ToolLimit;
    request.Stop = stop_.get_token();
    const auto result = platform::process::Run(request);
    std::string dump;
    // At most 64 KiB of the dump is read, and the marker is looked for there.
    platform::files::ReadRegularFile(output.Path(), dump, 64 * 1024);
    // Both a successful exit and the marker line are required; either one alone leaves the
    // database unusable.
    if (result.Succeeded() && dump.find(kDumpMarker) != std::string::npos) return true;
    why = "the learning tool cannot read it (" + std::string(kLearningTool) + " " +
          result.Describe() + ")";
    return false;
}

}  // namespace Installation
