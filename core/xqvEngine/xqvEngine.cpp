#include "core/xqvEngine/xqvEngine.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "platform/process/Process.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvEngine {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Longest part of the scoring program's error output quoted in a failure text.
constexpr std::size_t kErrorTailBytes = 400;

// One private temporary file, removed when the run is over whatever happened.
class TTempFile {
  public:
    explicit TTempFile(std::string_view prefix) : path_(xqvUtils::MakeTempFileName(prefix)) {}
    ~TTempFile() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The end of the error output on one line, for the failure text.
std::string ErrorTail(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    const std::streamoff from =
        size > static_cast<std::streamoff>(kErrorTailBytes) ? size - kErrorTailBytes : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string line;
    for (char c : text) {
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

enum class TScan { Marker, NoMarker, Empty, Unreadable };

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
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "lock.lrn";
}

std::vector<std::string> RulesFolderOnlyOptions() {
    // /dev/null is neither a folder nor a regular file, so the program reads
    // nothing from it, and an empty preferences path would mean the default one.
    return {"--siteconfigpath=/dev/null", "-p", "/dev/null"};
}

std::vector<std::string> ScorerArguments(const std::string& programFolder) {
    std::vector<std::string> args{"-L", "-C", programFolder + "rules", "-x"};
    for (auto& option : RulesFolderOnlyOptions()) args.push_back(std::move(option));
    return args;
}

TEngine::TEngine(std::string programFolder, TEngineLimits limits)
    : programFolder_(std::move(programFolder)), limits_(limits) {
    if (!programFolder_.empty() && programFolder_.back() != '/') programFolder_ += '/';
}

void TEngine::WaitForLearner() const {
    const std::string lock = LearnerLockFile();
    const auto start = Clock::now();
    std::error_code ec;
    // A lock left by a learner that died must not stop scoring: past the
    // limit the run goes on.
    while (fs::exists(lock, ec)) {
        std::this_thread::sleep_for(limits_.LockPoll);
        if (Clock::now() - start >= limits_.LockWait) break;
    }
}

void TEngine::ReportFailure(const std::string& text) const {
    std::cerr << ("quillon: " + text + "\n") << std::flush;
    if (!OnFailure) return;
    try {
        OnFailure(text);
    } catch (...) {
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

    TTempFile output("rpp");
    TTempFile errors("rpe");
    if (output.Path().empty() || errors.Path().empty())
        throw std::runtime_error("Unable to create the scoring program's temporary files");

    platform::process::TRunRequest request;
    request.Program = programFolder_ + "spamassassin";
    request.Arguments = ScorerArguments(programFolder_);
    request.StdinFile = messageFile;
    request.StdoutFile = output.Path();
    request.StderrFile = errors.Path();
    request.WorkingFolder = programFolder_;
    request.Deadline = limits_.RunLimit;

    const auto result = platform::process::Run(request);
    std::string failure;
    if (!result.Succeeded()) {
        failure = request.Program + " " + result.Describe();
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
