/*
 * Downloads, checks and installs a new rules folder in the program folder, and reads and writes
 * the filter threshold in that folder's local configuration. RunRulesUpdate builds a TUpdate. Its
 * Run checks the connection, waits for the single update turn, asks the update service for the
 * offered version, then downloads and unpacks the archive. The archive is refused if it carries
 * plug-ins or includes from outside. A candidate folder is built from the current rules plus the
 * archive's, checked with the scoring program's lint and a test message, and swapped in by renames
 * while scoring is held. RulesFileLock serialises threshold access with the swap,
 * RecoverRulesFolder repairs folders an interrupted swap left, and TRulesUpdateThread runs the
 * update on a jthread, posting progress and the result to a dispatcher.
 */
#include "core/xqvOptions/RulesUpdate.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "core/xqvEngine/RulesGate.h"
#include "core/xqvEngine/ScoringDaemon.h"
#include "core/xqvEngine/xqvEngine.h"
#include "core/xqvOptions/xqvOptions.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/TempFiles.h"
#include "platform/log/ProgramLog.h"
#include "platform/process/Process.h"
#include "platform/text/Ascii.h"
#include "platform/text/SystemError.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/RegistryCalls/RegVariant.h"
#include "shared/unzip/ZipExtract.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvOptions {

namespace {

namespace fs = std::filesystem;

// The live folder, the candidate being built and the rules moved aside all sit in the program
// folder under these names. RecoverRulesFolder uses the same names to repair an interrupted swap.
constexpr const char* kRules = "rules";
constexpr const char* kCandidate = "rules.new";
constexpr const char* kOldRules = "rules.old";
// The learning database inside the rules folder is never copied or replaced. The candidate skips
// it, the swap renames it across, and any leftover folder that holds it is kept.
constexpr const char* kDatabase = "bayes";
constexpr const char* kLocalConfig = "local.cf";
// Matched as a plain substring anywhere in a line, so commented lines holding the word match too.
constexpr std::string_view kThresholdWord = "required_hits";
// Taken as the offered version when the status line's field is not a whole number.
constexpr int32_t kFallbackVersion = 100;

// The standard test message every working rules folder marks as spam.
constexpr std::string_view kTestMessage =
    "Message-ID: <GTUBE1.1010101@example.net>\n"
    "Date: Wed, 23 Jul 2003 23:30:00 +0200\n"
    "From: Sender <sender@example.net>\n"
    "To: Recipient <recipient@example.net>\n"
    "Subject: Test spam mail (GTUBE)\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\n";

// Adds '/' only when missing, so "/a/b" and "/a/b/" both give "/a/b/". An empty folder stays
// empty.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// As the options store names it: the program file's folder, with '/'.
std::string ProgramFolderOf(const std::string& programFile) {
    // For "/a/bin/q" this gives "/a/bin/". A bare name without any '/' gives "./".
    const size_t slash = programFile.find_last_of('/');
    return slash == std::string::npos ? "./" : programFile.substr(0, slash + 1);
}

std::string LocalConfigOf(const std::string& rulesFolder) {
    return rulesFolder + "/" + kLocalConfig;
}

void Report(const std::string& text) { platform::log::LogFailure("xqvOptions", text); }

// Guards the live rules folder's local configuration: the threshold's
// read-modify-write, and the swap's renames (during which it is not there).
std::mutex& RulesFileLock() {
    // A function-local static, so every caller in the process shares one lock.
    static std::mutex lock;
    return lock;
}

// One update at a time; a second one waits for its turn.
class TUpdateTurn {
  public:
    // If the turn is taken, the waiting callback runs with the lock released, so it cannot stall
    // the holder's release. The wait returns false when the stop token fires first, leaving held_
    // false.
    TUpdateTurn(std::stop_token stop, const std::function<void()>& waiting) {
        std::unique_lock<std::mutex> hold(Lock());
        if (Taken() && waiting) {
            hold.unlock();
            waiting();
            hold.lock();
        }
        held_ = Free().wait(hold, stop, [] { return !Taken(); });
        if (held_) Taken() = true;
    }
    // Only a holder gives the turn back. All waiters wake, and the predicate lets just one of them
    // take it.
    ~TUpdateTurn() {
        if (!held_) return;
        std::lock_guard<std::mutex> hold(Lock());
        Taken() = false;
        Free().notify_all();
    }
    TUpdateTurn(const TUpdateTurn&) = delete;
    TUpdateTurn& operator=(const TUpdateTurn&) = delete;
    bool Held() const { return held_; }

  private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::condition_variable_any& Free() {
        static std::condition_variable_any free;
        return free;
    }
    static bool& Taken() {  // guarded by Lock()
        static bool taken = false;
        return taken;
    }
    bool held_ = false;
};

// --- Lines of the local configuration

// The file's lines without their ends (LF or CR LF); false when it is not a
// readable file.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    // Cleared first, so the vector is empty whenever false is returned before reading.
    lines.clear();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Only a CR at the very end is dropped, so CR LF and LF files give the same lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    // Reaching end of file sets failbit, not badbit, so a file read to its end counts as read.
    return !in.bad();
}

// Replaces the file whole, each line ended by LF as the scoring program
// reads it here, keeping the file's permissions.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines,
                std::string* error) {
    // Every line, the last one too, gets an LF.
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return platform::files::ReplaceFileAtomic(path, text, error);
}

bool HoldsThresholdWord(const std::string& line) {
    return line.find(kThresholdWord) != std::string::npos;
}

// Every line holding the word is replaced, commented ones included, so no second threshold
// survives. With none, the line is appended at the end.
void SetThresholdLines(std::vector<std::string>& lines, const std::string& thresholdLine) {
    bool found = false;
    for (auto& line : lines) {
        if (!HoldsThresholdWord(line)) continue;
        line = thresholdLine;
        found = true;
    }
    if (!found) lines.push_back(thresholdLine);
}

// The last line that sets the threshold (not a comment); empty when none.
std::string UserThresholdLine(const std::vector<std::string>& lines) {
    std::string found;
    for (const auto& line : lines) {
        if (!HoldsThresholdWord(line)) continue;
        // A line whose first non-blank is '#' is skipped. Each later match overwrites found, so
        // the last setting wins.
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') continue;
        found = line;
    }
    return found;
}

// Gives the candidate the live folder's threshold line, so an update never
// changes the user's sensitivity. Call with RulesFileLock() held.
bool KeepUserThreshold(const std::string& live, const std::string& candidate, std::string& why) {
    std::vector<std::string> lines;
    // Returns true without touching the candidate when the live file is unreadable or sets no
    // threshold, so only a real setting is copied.
    if (!ReadLines(LocalConfigOf(live), lines)) return true;  // nothing to keep
    const std::string userLine = UserThresholdLine(lines);
    if (userLine.empty()) return true;
    const std::string path = LocalConfigOf(candidate);
    ReadLines(path, lines);  // none there: the file gets the line alone
    SetThresholdLines(lines, userLine);
    std::string error;
    if (WriteLines(path, lines, &error)) return true;
    why = "the threshold could not be kept: " + error;
    return false;
}

// --- Files and folders

bool Exists(const fs::path& path) {
    // symlink_status does not follow links, so a dangling link still exists here and a link to a
    // folder is not a folder.
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool Rename(const fs::path& from, const fs::path& to) {
    // A plain rename(2), so errno stays set for LastError and for MoveEntry's EXDEV check.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string LastError() { return platform::text::SystemErrorText(errno); }

// Copies from to to (which is not there yet) without following links.
bool CopyEntry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec) return false;
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, ec);
        return !ec;
    }
    if (fs::is_directory(status)) {
        // create_directory fails if the target is already there, hence the precondition. Children
        // are copied in turn and the first failure stops the copy, leaving a partial tree for the
        // caller to remove.
        if (!fs::create_directory(to, ec)) return false;
        fs::permissions(to, status.permissions(), ec);
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
            if (!CopyEntry(it->path(), to / it->path().filename())) return false;
        }
        return !ec;
    }
    // copy_file with default options also fails if the target exists.
    if (fs::is_regular_file(status)) return fs::copy_file(from, to, ec) && !ec;
    return false;  // devices, pipes and sockets are not moved
}

std::vector<fs::path> Children(const fs::path& folder) {
    std::vector<fs::path> children;
    std::error_code ec;
    // An unreadable folder gives an empty list, and listing stops at the first error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
    return children;
}

bool MoveEntry(const fs::path& from, const fs::path& toFolder) {
    const fs::path to = toFolder / from.filename();
    // Moving "src/sub" into "cand" where "cand/sub" is a folder moves each child into "cand/sub",
    // then removes "src/sub". That removal fails while a child that could not move is still
    // inside.
    if (IsFolder(from) && Exists(to)) {
        // A folder meets a folder: merge. Nothing replaces a file by a folder.
        if (!IsFolder(to)) return false;
        bool ok = true;
        // MoveEntry comes before && so every child is tried even after a failure.
        for (const auto& child : Children(from)) ok = MoveEntry(child, to) && ok;
        std::error_code ec;
        return ok && fs::remove(from, ec);
    }
    if (IsFolder(to)) return false;  // nor a folder by a file
    // rename(2) replaces an existing file of the same name.
    if (Rename(from, to)) return true;
    // Any failure other than crossing file systems is final.
    if (errno != EXDEV) return false;
    // Another file system: a whole copy under a temporary name is renamed
    // into place, so the target never holds half of it.
    const fs::path temp = toFolder / (".move-" + xqvUtils::NewGUIDText());
    std::error_code ec;
    if (!CopyEntry(from, temp) || !Rename(temp, to)) {
        // The partial copy is removed and the source is untouched, so a failed move loses nothing.
        fs::remove_all(temp, ec);
        return false;
    }
    // The source goes only after the renamed copy is in place.
    fs::remove_all(from, ec);
    return true;
}

bool Matches(const std::string& pattern, const std::string& name) {
    // The shell's "*.*" also takes names without a dot.
    if (pattern == "*.*") return true;
    // With flags 0 a leading '.' is not special, so "*" also matches hidden names.
    return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

// Removes a folder that an update left, unless it holds a learning database:
// that is the user's training and is never deleted.
void RemoveLeftover(const fs::path& folder) {
    // A missing folder is a no-op. Only a learning database directly inside keeps the folder, and
    // keeping it is logged.
    if (!Exists(folder)) return;
    if (Exists(folder / kDatabase)) {
        Report("kept " + folder.string() + ": it holds a learning database");
        return;
    }
    xqvUtils::DeleteTree(folder.string());
}

// --- The archive's rules

std::string Trimmed(std::string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return std::string(text.substr(a, b - a));
}

// Splits off the first blank-separated word.
std::pair<std::string, std::string> FirstWord(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    // "include  a.cf " gives {"include", "a.cf"}. A text without blanks gives an empty rest.
    return {text.substr(0, end), Trimmed(std::string_view(text).substr(end))};
}

// Whether an included path stays inside the rules folder. The scoring
// program takes it relative to the including file and expands "~" and
// "__name__" words, so those never count as inside.
bool IncludeInside(const std::string& value, const fs::path& fileFolder) {
    if (value.empty()) return true;  // the check of the candidate refuses it
    // Absolute paths, home-relative paths and any value holding "__" are refused outright.
    if (value[0] == '/' || value[0] == '~' || value.find("__") != std::string::npos) return false;
    // Joined to the including file's folder within the rules and normalized. "../x.cf" from "sub"
    // becomes "x.cf" and stays inside, while the same value at the top gives "../x.cf" and is
    // refused.
    const fs::path target = (fileFolder / value).lexically_normal();
    return target.empty() || *target.begin() != "..";
}

// Why one file of the archive's rules may not be installed; empty when it may.
// inRules: its path inside the rules folder; name: as the archive names it.
std::string CodeInFile(const fs::path& file, const fs::path& inRules, const fs::path& name) {
    std::vector<std::string> lines;
    // An unreadable file refuses the whole archive rather than being skipped.
    if (!ReadLines(file.string(), lines)) return name.string() + " cannot be read";
    int number = 0;
    for (const auto& raw : lines) {
        ++number;
        // As the scoring program reads a line: comments go (an escaped '#'
        // stays), blanks around go, a "lang xx" prefix goes, and the setting's
        // name counts without case and with '-' as '_'.
        std::string line;
        for (size_t i = 0; i < raw.size(); ++i) {
            // A '#' after a backslash is kept together with its backslash, and the line goes on.
            if (raw[i] == '#' && (i == 0 || raw[i - 1] != '\\')) break;
            line += raw[i];
        }
        auto [key, value] = FirstWord(Trimmed(line));
        // "lang de loadplugin Foo" drops "lang" and "de", so the key checked is "loadplugin".
        if (key == "lang") std::tie(key, value) = FirstWord(FirstWord(value).second);
        // "TryPlugin" becomes "tryplugin". A '-' anywhere in the key becomes '_'.
        for (char& c : key) c = c == '-' ? '_' : platform::text::AsciiLower(c);
        const std::string where = name.string() + " line " + std::to_string(number);
        // The first offending line decides. Its number counts every line from 1, comments
        // included.
        if (key == "loadplugin" || key == "tryplugin") return where + " loads a plug-in";
        if (key == "include" && !IncludeInside(value, inRules.parent_path()))
            return where + " includes a file outside the rules folder";
    }
    return {};
}

// Why the archive's rules folder may not be installed; empty when it may.
std::string RefusalOf(const fs::path& rules) {
    std::error_code ec;
    // The walk does not follow folder links. An iterator error ends it and is reported below.
    for (fs::recursive_directory_iterator it(rules, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path inRules = it->path().lexically_relative(rules);
        // inRules's first part is the entry's top-level name, so a top-level entry named as the
        // database refuses the archive, and everything beneath it with it.
        if (*inRules.begin() == kDatabase) return "it would replace the learning database";
        // Named as in the archive.
        const fs::path relative = fs::path(kRules) / inRules;
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(status)) continue;
        // Links, devices and every other non-regular entry are refused outright.
        if (!fs::is_regular_file(status)) return relative.string() + " is not a plain file";
        const std::string extension = platform::text::AsciiLower(relative.extension().string());
        // Case is ignored, so "x.PRE" is refused too.
        if (extension == ".pre") return relative.string() + " is a plug-in file";
        if (std::string why = CodeInFile(it->path(), inRules, relative); !why.empty()) return why;
    }
    if (ec) return "its rules cannot be read: " + ec.message();
    return {};
}

// --- Checks of the candidate

std::string LintFailure(const std::string& folder, const std::string& candidate,
                        const TRulesUpdateSetup& setup) {
    platform::files::TTempFile errors("rle");
    platform::process::TRunRequest request;
    request.Program = folder + "spamassassin";
    request.Arguments = {"-L", "--lint", "-C", candidate};
    for (auto& option : xqvEngine::RulesFolderOnlyOptions())
        request.Arguments.push_back(std::move(option));
    // stderr goes to a temporary file for ErrorTail. If none could be made, it goes to /dev/null
    // and no tail is added.
    request.StderrFile = errors.Path().empty() ? "/dev/null" : errors.Path();
    request.WorkingFolder = folder;
    // The check runs under the check deadline and the update's stop token, with the options from
    // RulesFolderOnlyOptions appended.
    request.Deadline = setup.CheckLimit;
    request.Stop = setup.Limits.Stop;
    const auto result = platform::process::Run(request);
    if (result.Succeeded()) return {};
    std::string text = "the new rules fail the scoring program's check (" + result.Describe() + ")";
    if (const std::string tail = xqvEngine::ErrorTail(errors.Path()); !tail.empty())
        text += ": " + tail;
    return text;
}

std::string TestMessageFailure(const std::string& folder, const std::string& candidate,
                               const TRulesUpdateSetup& setup) {
    platform::files::TTempFile message("rlm");
    // An empty path means no temporary file could be made.
    if (message.Path().empty() || !platform::files::WriteFileAtomic(message.Path(), kTestMessage))
        return "the test message could not be written";
    xqvEngine::TEngineLimits limits;
    limits.RunLimit = setup.CheckLimit;
    xqvEngine::TEngine engine(folder, limits, candidate);
    std::string failure;
    // The engine scores with the candidate as its rules. Only the last failure text is kept for
    // the message.
    engine.OnFailure = [&](const std::string& text) { failure = text; };
    if (engine.IsSpam(message.Path())) return {};
    std::string text = "the new rules do not mark the test message as spam";
    if (!failure.empty()) text += " (" + failure + ")";
    return text;
}

// --- The update

int32_t OfferedVersion(const std::string& statusLine) {
    // Field 2 of the status line must be a whole number; otherwise the fallback version is
    // offered.
    return StatusLineNumber(statusLine, 2).value_or(kFallbackVersion);
}

class TUpdate {
  public:
    // Every path derives from the program file. "/a/bin/q" gives live "/a/bin/rules", candidate
    // "/a/bin/rules.new" and old "/a/bin/rules.old". setup_ is a reference, so setup must outlive
    // the update.
    TUpdate(const std::string& programFile, const TRulesUpdateSetup& setup)
        : programFile_(programFile),
          folder_(ProgramFolderOf(programFile)),
          live_(folder_ + kRules),
          candidate_(folder_ + kCandidate),
          old_(folder_ + kOldRules),
          setup_(setup) {}

    // Runs on every return from Run. The archive and unpack folder always go; the candidate goes
    // only while candidateMade_ is set.
    ~TUpdate() {
        std::error_code ec;
        if (!archive_.empty()) fs::remove(archive_, ec);
        if (!unpacked_.empty()) xqvUtils::DeleteTree(unpacked_);
        if (candidateMade_) RemoveLeftover(candidate_);
    }
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;

    TRulesUpdateResult Run() {
        // Checked before the turn is taken, so an offline update never waits behind another.
        if (!InetDownloads::IsInternetConnected()) return Done(TRulesUpdateKind::NoConnection);
        TUpdateTurn turn(setup_.Limits.Stop, setup_.WaitingForTurn);
        if (!turn.Held()) return Done(TRulesUpdateKind::Cancelled);
        // Read after the turn: an update that just ran counts.
        result_.Current = TOptions::GetEngineVersion();
        std::string why;
        const std::string status = InetDownloads::DownloadURL(
            Address(Affiliates::PageCode::StatusLine), "", false, {}, setup_.Limits, &why);
        if (status.empty()) {
            return Done(TRulesUpdateKind::NoAnswer,
                        why.empty() ? std::string("the update service sent an empty reply")
                                    : "the update service could not be asked: " + why);
        }
        result_.Offered = OfferedVersion(status);
        // An equal or older offer is UpToDate.
        if (result_.Offered <= result_.Current) return Done(TRulesUpdateKind::UpToDate);
        // Integer division compares hundreds. Current 250 and offered 310 give 2 < 3, so
        // NewMajorVersion and nothing is installed, while an offer of 260 would install.
        if (result_.Current / 100 < result_.Offered / 100)
            return Done(TRulesUpdateKind::NewMajorVersion);
        return Install();
    }

  private:
    std::string Address(std::string_view pageCode) const {
        return Affiliates::BuildDispatchURL(Affiliates::kCodesKey, pageCode, programFile_);
    }

    TRulesUpdateResult Done(TRulesUpdateKind kind, std::string detail = {}) {
        result_.Kind = kind;
        result_.Detail = std::move(detail);
        return result_;
    }
    TRulesUpdateResult Failed(std::string detail) {
        return Done(TRulesUpdateKind::Failed, std::move(detail));
    }
    bool StopRequested() const { return setup_.Limits.Stop.stop_requested(); }
    void Step(TRulesUpdateStep step) const {
        if (setup_.OnStep) setup_.OnStep(step);
    }

    TRulesUpdateResult Install() {
        // archive_ and unpacked_ are set as soon as they are made, so the destructor removes them
        // on any later return.
        archive_ = xqvUtils::MakeTempFileName("tdb");
        if (archive_.empty()) return Failed("no temporary file could be made");
        unpacked_ = fs::path(archive_).parent_path().string() + "/" + xqvUtils::NewGUIDText();
        if (::mkdir(unpacked_.c_str(), 0700) != 0) {
            const std::string why = LastError();
            // Cleared so the destructor does not delete a folder this update never made.
            unpacked_.clear();
            return Failed("no temporary folder could be made: " + why);
        }

        const bool progress = static_cast<bool>(setup_.Progress);
        InetDownloads::TDownloadLimits limits = setup_.Limits;
        // The archive download gets its own size limit; the other limits and the stop token are
        // the update's.
        limits.FileLimit = setup_.ArchiveLimit;
        std::string why;
        const std::string download =
            InetDownloads::DownloadURL(Address(Affiliates::PageCode::RulesUpdate), archive_,
                                       progress, setup_.Progress, limits, &why);
        // A stop seen after the download counts as cancelled even if the download finished.
        if (download == InetDownloads::kCancelRequest || StopRequested())
            return Done(TRulesUpdateKind::Cancelled);
        if (download != InetDownloads::kDownloadDone)
            return Failed("the rules archive could not be downloaded (" +
                          (why.empty() ? download : why) + ")");

        std::vector<unzip::TZipFailure> failures;
        if (!unzip::ExtractAllFromZip(archive_, unpacked_, &failures, setup_.UnpackedLimit)) {
            // A too-large failure anywhere in the list is reported as the size limit. Otherwise
            // only the first failure's name and code are shown.
            const auto bomb = std::find_if(failures.begin(), failures.end(), [](const auto& f) {
                return f.Code == unzip::kZipTooLarge;
            });
            if (bomb != failures.end())
                return Failed("the rules archive would unpack to more than " +
                              std::to_string(setup_.UnpackedLimit) + " bytes");
            std::string text = "the rules archive is damaged";
            if (!failures.empty()) {
                const auto& first = failures.front();
                text += " (" + (first.Name.empty() ? std::string("archive") : first.Name) +
                        ": code " + std::to_string(first.Code) + ")";
            }
            return Failed(text);
        }
        const fs::path rules = fs::path(unpacked_) / kRules;
        // Only the archive's top-level rules folder is checked and installed.
        if (!IsFolder(rules)) return Failed("the rules archive holds no rules folder");
        if (std::string why = RefusalOf(rules); !why.empty())
            return Failed("the rules archive was refused: " + why);
        Step(TRulesUpdateStep::Unpacked);

        if (std::string why = BuildCandidate(rules); !why.empty()) return Failed(why);
        Step(TRulesUpdateStep::CandidateBuilt);

        if (std::string why = LintFailure(folder_, candidate_, setup_); !why.empty())
            return StopRequested() ? Done(TRulesUpdateKind::Cancelled) : Failed(why);
        if (StopRequested()) return Done(TRulesUpdateKind::Cancelled);
        if (std::string why = TestMessageFailure(folder_, candidate_, setup_); !why.empty())
            return Failed(why);
        Step(TRulesUpdateStep::Checked);
        if (StopRequested()) return Done(TRulesUpdateKind::Cancelled);

        return Swap();
    }

    // The current rules without the learning database, the archive's rules on
    // top, and the user's threshold.
    std::string BuildCandidate(const fs::path& rules) {
        // Repairs what an earlier interrupted update left before the live folder is copied, so the
        // copy starts from a whole rules folder.
        RecoverRulesFolder(folder_);
        if (!IsFolder(live_)) return "there is no rules folder to update";
        if (::mkdir(candidate_.c_str(), 0700) != 0)
            return "the folder " + candidate_ + " cannot be made: " + LastError();
        // Set right after mkdir, so the destructor removes a half-built candidate.
        candidateMade_ = true;
        for (const auto& entry : Children(live_)) {
            if (entry.filename() == kDatabase) continue;
            if (!CopyEntry(entry, fs::path(candidate_) / entry.filename()))
                return "the current rules could not be copied (" + entry.string() + ")";
        }
        // An empty archive folder adds nothing. Otherwise its entries move on top of the copied
        // ones, merging folders and replacing files of the same names.
        if (!Children(rules).empty() && !MoveFiles((rules / "*").string(), candidate_))
            return "the new rules could not be put beside the current ones";
        std::lock_guard<std::mutex> files(RulesFileLock());
        std::string why;
        // The bool is ignored because why carries any failure; an empty why lets Install go on.
        KeepUserThreshold(live_, candidate_, why);
        return why;
    }

    TRulesUpdateResult Swap() {
        // Held in an optional so it can be released at a chosen point: after the reload and
        // AfterSwap, before the old rules are removed.
        std::optional<xqvEngine::TRulesSwap> scoringHeld;
        scoringHeld.emplace(setup_.SwapWait, setup_.Limits.Stop);
        if (!scoringHeld->Held()) {
            if (StopRequested()) return Done(TRulesUpdateKind::Cancelled);
            return Failed("the scoring program kept running; try again later");
        }
        {
            std::lock_guard<std::mutex> files(RulesFileLock());
            // The user may have set the sensitivity while the checks ran.
            std::string why;
            // A failure here returns before any rename, leaving the live folder untouched.
            if (!KeepUserThreshold(live_, candidate_, why)) return Failed(why);
            std::error_code ec;
            // The candidate was made 0700 and now takes the live folder's permissions. An error
            // reading or setting them is ignored.
            fs::permissions(candidate_, fs::status(live_, ec).permissions(), ec);

            const fs::path database = fs::path(live_) / kDatabase;
            const fs::path moved = fs::path(candidate_) / kDatabase;
            const bool hasDatabase = Exists(database);
            // The database moves first, by rename, so it is never copied. Each later failure
            // renames things back in reverse order.
            if (hasDatabase && !Rename(database, moved))
                return Failed("the learning database could not be moved: " + LastError());
            Step(TRulesUpdateStep::DatabaseMoved);
            if (!Rename(live_, old_)) {
                const std::string error = LastError();
                if (hasDatabase) Rename(moved, database);
                return Failed("the rules folder could not be moved aside: " + error);
            }
            Step(TRulesUpdateStep::OldRulesAside);
            // If this fails, the old rules return to their name and the database returns into
            // them, restoring the folders as they were.
            if (!Rename(candidate_, live_)) {
                const std::string error = LastError();
                Rename(old_, live_);
                if (hasDatabase) Rename(moved, database);
                return Failed("the new rules folder could not be put in place: " + error);
            }
            // Cleared so the destructor does not remove what is now the live folder.
            candidateMade_ = false;
            platform::files::SyncFolder(folder_);
            Step(TRulesUpdateStep::Swapped);
        }
        // The one place after a swap: a resident scoring program reloads its
        // rules here, before scoring resumes.
        xqvEngine::TScoringDaemon::ReloadRunning(live_);
        if (setup_.AfterSwap) {
            // A std::exception from the caller's hook is logged and does not undo the installed
            // rules.
            try {
                setup_.AfterSwap(live_);
            } catch (const std::exception& e) {
                Report(std::string("after the rules update: ") + e.what());
            }
        }
        scoringHeld.reset();
        // old_ goes unless it holds a learning database. The version is recorded only after a
        // finished swap.
        RemoveLeftover(old_);
        TOptions::SetEngineVersion(result_.Offered);
        return Done(TRulesUpdateKind::Installed);
    }

    const std::string programFile_;
    const std::string folder_;  // the program folder, with '/'
    const std::string live_;
    const std::string candidate_;
    const std::string old_;
    const TRulesUpdateSetup& setup_;

    TRulesUpdateResult result_;
    std::string archive_;   // the private temporary archive, once made
    std::string unpacked_;  // its private unpack folder, once made
    bool candidateMade_ = false;
};

}  // namespace

// " 305\r\n" gives 305. An empty field, "30a" or a number too large for int32_t gives nullopt,
// because from_chars must consume the whole trimmed field.
std::optional<int32_t> StatusLineNumber(std::string_view statusLine, int index) {
    std::string field = xqvUtils::ExtractField(statusLine, '|', index);
    const size_t first = field.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    field = field.substr(first, field.find_last_not_of(" \t\r\n") - first + 1);
    int32_t value = 0;
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// False only for NoAnswer, UpToDate and NewMajorVersion; every other kind counts, NoConnection and
// Cancelled included.
bool TRulesUpdateResult::Attempted() const {
    return Kind != TRulesUpdateKind::NoAnswer && Kind != TRulesUpdateKind::UpToDate &&
           Kind != TRulesUpdateKind::NewMajorVersion;
}

TRulesUpdateResult RunRulesUpdate(const std::string& programFile, const TRulesUpdateSetup& setup) {
    // No exception leaves this function. A std::exception's text goes into Detail; any other throw
    // gives a default result.
    try {
        TUpdate update(programFile, setup);
        return update.Run();
    } catch (const std::exception& e) {
        TRulesUpdateResult result;
        result.Detail = e.what();
        return result;
    } catch (...) {
        return {};
    }
}

void RecoverRulesFolder(const std::string& programFolder) {
    try {
        const std::string folder = WithSlash(programFolder);
        const fs::path live = folder + kRules;
        const fs::path candidate = folder + kCandidate;
        const fs::path old = folder + kOldRules;
        // The lock keeps this from running during a swap or a threshold write.
        std::lock_guard<std::mutex> files(RulesFileLock());
        // With neither rules.new nor rules.old present there is nothing to repair.
        if (!Exists(candidate) && !Exists(old)) return;
        // Killed between moving the old rules aside and putting the new ones
        // in place: the old ones come back.
        if (!Exists(live) && IsFolder(old) && Rename(old, live))
            Report("the rules folder of an interrupted update was put back");
        // A live folder without its database takes it back from the candidate first, then from the
        // old folder, stopping at the first rename that works.
        if (IsFolder(live) && !Exists(live / kDatabase)) {
            for (const fs::path& from : {candidate / kDatabase, old / kDatabase}) {
                if (IsFolder(from) && Rename(from, live / kDatabase)) break;
            }
        }
        // With the candidate still there the swap never finished, so the old
        // rules are the last ones known to be whole: they stay.
        const bool swapFinished = !Exists(candidate);
        // The candidate is removed in both cases, unless it holds a database.
        RemoveLeftover(candidate);
        if (swapFinished)
            RemoveLeftover(old);
        else if (Exists(old))
            Report("kept " + old.string() + ": the update before was interrupted in its swap");
    } catch (const std::exception& e) {
        Report(std::string("the rules folder could not be checked: ") + e.what());
    }
}

bool MoveFiles(const std::string& source, const std::string& destination) {
    try {
        std::string text = source;
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        const fs::path path(text);
        const std::string pattern = path.filename().string();
        std::vector<fs::path> items;
        if (pattern.find_first_of("*?[") == std::string::npos) {
            if (Exists(path)) items.push_back(path);
        } else {
            for (const auto& child : Children(path.parent_path()))
                if (Matches(pattern, child.filename().string())) items.push_back(child);
        }
        // Nothing matched, or a destination that is not a folder, returns false with nothing
        // moved.
        if (items.empty() || !IsFolder(destination)) return false;
        bool ok = true;
        // Each item is tried even after a failure; the result is true only if all of them moved.
        for (const auto& item : items) ok = MoveEntry(item, destination) && ok;
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

void WriteRequiredHits(const std::string& programFolder, uint8_t threshold) {
    const std::string path = LocalConfigOf(WithSlash(programFolder) + kRules);
    // Held from read to write, so two writers cannot lose each other's line and a swap cannot
    // rename the folder in between. Unreadable or unwritable files throw.
    std::lock_guard<std::mutex> files(RulesFileLock());
    std::vector<std::string> lines;
    if (!ReadLines(path, lines)) throw std::runtime_error("Cannot read " + path);
    // Whole numbers only, so the text has a '.' whatever the locale says.
    SetThresholdLines(lines, std::string(kThresholdWord) + " " + std::to_string(threshold) + ".0");
    std::string error;
    if (!WriteLines(path, lines, &error))
        throw std::runtime_error("Cannot write " + path + ": " + error);
}

// Level 1 gives the highest threshold, 15, and level 5 the lowest, 3. Any other level gives 0,
// which SetSensitivity takes as nothing to write.
uint8_t SensitivityThreshold(int level) {
    switch (level) {
        case 1:
            return 15;
        case 2:
            return 9;
        case 3:
            return 7;
        case 4:
            return 5;
        case 5:
            return 3;
        default:
            return 0;
    }
}

int ReadSensitivity(const std::string& programFolder) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> files(RulesFileLock());
        // An unreadable configuration reads as level 5. The lock is released before the lines are
        // parsed.
        if (!ReadLines(LocalConfigOf(WithSlash(programFolder) + kRules), lines)) return 5;
    }
    // With no threshold line the level stays 5, and with several the last one decides.
    // "required_hits 8.0" reads 8: below 9 but at least 7, so level 3. A value that does not parse
    // also gives 3.
    int level = 5;
    for (const auto& line : lines) {
        if (!HoldsThresholdWord(line)) continue;
        const std::optional<double> value = RegistryCalls::VarToDouble(
            RegistryCalls::TRegVariant(xqvUtils::ExtractField(line, ' ', 1)));
        if (!value)
            level = 3;
        else if (*value >= 15)
            level = 1;
        else if (*value >= 9)
            level = 2;
        else if (*value >= 7)
            level = 3;
        else if (*value >= 5)
            level = 4;
        else
            level = 5;
    }
    return level;
}

// --- The options store's entries

bool TOptions::UpdateRules(const std::function<void()>& progress) const {
    TRulesUpdateSetup setup;
    setup.Progress = progress;
    // Runs on the calling thread and blocks it until the update ends.
    return RunRulesUpdate(programFile_, setup).Attempted();
}

void TOptions::SetSensitivity(int level) const {
    if (const uint8_t threshold = SensitivityThreshold(level))
        WriteRequiredHits(ProgramFolder(), threshold);
}

int TOptions::GetSensitivity() const { return ReadSensitivity(ProgramFolder()); }

// --- The update on a thread of its own

struct TRulesUpdateThread::TShared {
    platform::messages::IDispatcher& dispatcher;
    TOnProgress onProgress;
    TOnDone onDone;
    // Read and written on the dispatcher's thread only.
    bool alive = true;
    // Set by the worker when it posts a progress task and cleared by that task, so at most one
    // progress task is queued however often the download reports.
    std::atomic<bool> progressQueued{false};
};

TRulesUpdateThread::TRulesUpdateThread(platform::messages::IDispatcher& dispatcher,
                                       std::string programFile, TOnProgress onProgress,
                                       TOnDone onDone, TRulesUpdateSetup setup)
    : shared_(new TShared{dispatcher, std::move(onProgress), std::move(onDone)}) {
    thread_ = std::jthread([shared = shared_, programFile = std::move(programFile),
                            setup = std::move(setup)](std::stop_token stop) mutable {
        // The jthread's stop token replaces the setup's, so the destructor's request_stop reaches
        // everything that reads Limits.Stop.
        setup.Limits.Stop = stop;
        if (shared->onProgress) {
            // The caller's own progress hook still runs first, on the worker. The dispatcher side
            // gets only the byte count as read when its task runs.
            setup.Progress = [shared, own = std::move(setup.Progress)] {
                if (own) own();
                if (shared->progressQueued.exchange(true)) return;
                shared->dispatcher.post([shared] {
                    shared->progressQueued = false;
                    if (shared->alive) shared->onProgress(InetDownloads::DownloadByteCount);
                });
            };
        }
        const TRulesUpdateResult result = RunRulesUpdate(programFile, setup);
        // The result is posted whether cancelled or not. It reaches onDone only while the object
        // is alive.
        shared->dispatcher.post([shared, result] {
            if (shared->alive && shared->onDone) shared->onDone(result);
        });
    });
}

TRulesUpdateThread::~TRulesUpdateThread() {
    // Cleared before the stop, so tasks already queued on the dispatcher skip their callbacks. The
    // join then waits for the worker to return.
    shared_->alive = false;
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace xqvOptions
