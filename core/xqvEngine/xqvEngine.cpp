/*
 * Runs the external scoring program on one message file and turns its output into a spam verdict.
 * IsSpam first waits, for a bounded time, while the learner's lock file exists. It then starts the
 * program directly, with the message as standard input and its output and error output in
 * temporary files, and holds a TRulesUse for as long as the program runs. The output is searched
 * line by line for the spam marker. A failed, silent or unreadable run becomes one failure line,
 * with the tail of the error output added, sent to the program log and the OnFailure hook, and the
 * message counts as not spam.
 */
#include "core/xqvEngine/xqvEngine.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/xqvEngine/RulesGate.h"
#include "platform/files/TempFiles.h"
#include "platform/log/ProgramLog.h"
#include "platform/process/Process.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvEngine {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

}  // namespace

// Reads only the last maxBytes: for a 1000-byte file and the default 400 it seeks to offset 600
// and reads 400 bytes. A missing or empty file gives empty text.
std::string ErrorTail(const std::string& path, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    const auto limit = static_cast<std::streamoff>(maxBytes);
    const std::streamoff from = size > limit ? size - limit : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Shrinks the text when fewer bytes arrived than the size promised.
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string line;
    for (char c : text) {
        // Each run of control characters, CR, LF and tab included, becomes one space, and leading
        // ones none, so "\na\r\n\tb" becomes "a b".
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        if (control) {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

namespace {

enum class TScan { Marker, NoMarker, Empty, Unreadable };

// Returns Marker at the first line holding SpamMarker. Empty keeps a run that wrote nothing apart
// from one whose output lacks the marker. Reaching end of file sets only failbit, so only a real
// read error gives Unreadable.
TScan ScanOutput(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return TScan::Unreadable;
    bool any = false;
    std::string line;
    while (std::getline(in, line)) {
        any = true;
        if (line.find(SpamMarker) != std::string::npos) return TScan::Marker;
    }
    if (in.bad()) return TScan::Unreadable;
    return any ? TScan::NoMarker : TScan::Empty;
}

}  // namespace

std::string LearnerLockFile() {
    std::string folder = xqvUtils::GetDataFolder();
    // "data" gives "data/lock.lrn"; an empty data folder gives the relative "lock.lrn".
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "lock.lrn";
}

std::vector<std::string> RulesFolderOnlyOptions() {
    // /dev/null is neither a folder nor a regular file, so the program reads
    // nothing from it, and an empty preferences path would mean the default one.
    return {"--siteconfigpath=/dev/null", "-p", "/dev/null"};
}

std::vector<std::string> ScorerArguments(const std::string& programFolder) {
    return ScorerArgumentsFor(programFolder + "rules");
}

std::vector<std::string> ScorerArgumentsFor(const std::string& rulesFolder) {
    std::vector<std::string> args{"-L", "-C", rulesFolder, "-x"};
    for (auto& option : RulesFolderOnlyOptions()) args.push_back(std::move(option));
    return args;
}

TEngine::TEngine(std::string programFolder, TEngineLimits limits, std::string rulesFolder)
    : programFolder_(std::move(programFolder)),
      rulesFolder_(std::move(rulesFolder)),
      limits_(limits) {
    // Paths are built by plain concatenation, so "/opt/x" must become "/opt/x/" before
    // "spamassassin" or "rules" is added.
    if (!programFolder_.empty() && programFolder_.back() != '/') programFolder_ += '/';
    // An empty program folder leaves the rules folder empty too; IsSpam then refuses to run.
    if (rulesFolder_.empty() && !programFolder_.empty()) rulesFolder_ = programFolder_ + "rules";
}

void TEngine::WaitForLearner() const {
    const std::string lock = LearnerLockFile();
    const auto start = Clock::now();
    std::error_code ec;
    // A lock left by a learner that died must not stop scoring: past the
    // limit the run goes on.
    bool told = false;
    // On an error, exists returns false, so the wait ends. With the default limits it sleeps about
    // 15 times of 1000 ms before it gives up.
    while (fs::exists(lock, ec)) {
        // told keeps the hook to one call per wait.
        if (!told && OnWaitingForLearner) OnWaitingForLearner();
        told = true;
        std::this_thread::sleep_for(limits_.LockPoll);
        if (Clock::now() - start >= limits_.LockWait) break;
    }
}

void TEngine::ReportFailure(const std::string& text) const {
    platform::log::LogFailure("xqvEngine", text);
    if (!OnFailure) return;
    // An exception from the hook is logged and swallowed, so IsSpam still returns false.
    try {
        OnFailure(text);
    } catch (...) {
        platform::log::LogCurrentException("xqvEngine", "TEngine::ReportFailure");
        // The log must not turn a scoring failure into a lost message.
    }
}

bool TEngine::IsSpam(const std::string& messageFile) {
    if (programFolder_.empty()) {
        // A relative program path would be looked up in the current folder.
        ReportFailure("SCORING FAILED: no program folder; message counted as not spam");
        return false;
    }
    WaitForLearner();

    // Removed when the run is over, whatever happened.
    platform::files::TTempFile output("rpp");
    platform::files::TTempFile errors("rpe");
    // An empty path means a temporary file could not be made; this is the only case that throws.
    if (output.Path().empty() || errors.Path().empty())
        throw std::runtime_error("Unable to create the scoring program's temporary files");

    platform::process::TRunRequest request;
    request.Program = programFolder_ + "spamassassin";
    request.Arguments = ScorerArgumentsFor(rulesFolder_);
    request.StdinFile = messageFile;
    request.StdoutFile = output.Path();
    request.StderrFile = errors.Path();
    request.WorkingFolder = programFolder_;
    request.Deadline = limits_.RunLimit;

    platform::process::TRunResult result;
    {
        // The rules folder stays in place while the program reads it.
        TRulesUse rules;
        // Run sits in its own block so the rules are released as soon as the program ends, before
        // its output is scanned.
        result = platform::process::Run(request);
    }
    std::string failure;
    if (!result.Succeeded()) {
        failure = request.Program + " " + result.Describe();
        // A timeout adds the limit, for example "after 120000 ms".
        if (result.Status == platform::process::TRunStatus::TimedOut)
            failure += " after " + std::to_string(limits_.RunLimit.count()) + " ms";
    } else {
        switch (ScanOutput(output.Path())) {
            case TScan::Marker:
                return true;
            case TScan::NoMarker:
                return false;
            case TScan::Empty:
                failure = request.Program + " wrote nothing";
                break;
            case TScan::Unreadable:
                failure = request.Program + "'s output could not be read";
                break;
        }
    }
    std::string text = "SCORING FAILED: " + failure;
    if (const std::string tail = ErrorTail(errors.Path()); !tail.empty()) text += ": " + tail;
    ReportFailure(text + "; message counted as not spam");
    return false;
}

}  // namespace xqvEngine
