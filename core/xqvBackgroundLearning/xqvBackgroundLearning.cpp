#include "core/xqvBackgroundLearning/xqvBackgroundLearning.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/xqvEngine/RulesGate.h"
#include "core/xqvEngine/xqvEngine.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/TempFiles.h"
#include "platform/log/ProgramLog.h"
#include "platform/text/Ascii.h"
#include "platform/threads/ThreadPriority.h"
#include "shared/EvalCRCAsm/EvalCRCAsm.h"
#include "shared/xqvUtils/Cipher.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvBackgroundLearning {

namespace {

namespace fs = std::filesystem;
using platform::process::TRunRequest;
using platform::process::TRunResult;
using platform::process::TRunStatus;

constexpr const char* kBackupSuffix = ".lcp";
constexpr const char* kQueueSuffix = ".msg";
// The learning tool's own lock is "bayes.lock"; while taking it the tool also
// makes "bayes.lock.<host>.<pid>".
constexpr const char* kToolLock = "bayes.lock";
// Longest part of the tool's error output quoted in a failure text.
constexpr std::streamoff kErrorTailBytes = 300;

// A time limit as the user reads it: "30 seconds", "500 ms".
std::string SpanText(std::chrono::milliseconds span) {
    if (span.count() % 1000 != 0) return std::to_string(span.count()) + " ms";
    const auto seconds = span.count() / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

class TSteadyClock final : public ILearnerClock {
  public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds span, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, span, [] { return false; });
    }
};

// "lock.lrn", made and kept open while the learner works on the database, and
// removed when it is let go.
class TLockFile {
  public:
    explicit TLockFile(std::string path) : path_(std::move(path)) {
        out_.open(path_, std::ios::binary | std::ios::trunc);
    }
    ~TLockFile() { Release(); }
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;

    bool Held() const { return out_.is_open(); }
    const std::string& Path() const { return path_; }
    void Release() {
        if (!out_.is_open()) return;
        out_.close();
        std::error_code ec;
        fs::remove(path_, ec);
    }

  private:
    std::string path_;
    std::ofstream out_;
};

// The finished queue files of a folder, by name. Files still being written
// carry another name, and folders are never handed to the tool.
std::vector<std::string> QueueFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= std::string_view(kQueueSuffix).size() ||
            !platform::text::EndsWithNoCase(name, kQueueSuffix))
            continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool Checksum(const std::string& path, uint32_t& crc) {
    return IsRegularFile(path) && EvalCRCAsm::FileCRC32(path, crc);
}

// Copies from over to: the copy goes to a temporary file beside to, which is
// flushed and renamed into place, so to is either the old file or a whole copy.
bool CopyFileAtomic(const std::string& from, const std::string& to) {
    if (!IsRegularFile(from)) return false;
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    platform::files::TAtomicFile out(to);
    if (!out.Open()) return false;
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize n = in.gcount();
        if (n > 0 && !out.Write(block.data(), static_cast<size_t>(n))) return false;
    }
    if (in.bad() || !in.eof()) return false;
    return out.Commit();
}

// The end of the tool's error output on one line.
std::string ErrorTail(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    const std::streamoff from = size > kErrorTailBytes ? size - kErrorTailBytes : 0;
    in.seekg(from);
    std::string text(static_cast<size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    std::string line;
    for (char c : text) {
        // --showdots writes a dot per message; they say nothing here.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '.') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(line.begin());
    return line;
}

}  // namespace

ILearnerClock& SteadyLearnerClock() {
    static TSteadyClock clock;
    return clock;
}

std::string QueueMessage(bool spam, std::string_view message) {
    const std::string folder = TLearner::QueueFolder(spam);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return {};
    std::string path = folder + "/" + xqvUtils::NewGUIDText() + kQueueSuffix;
    if (!platform::files::WriteFileAtomic(path, message)) return {};
    return path;
}

std::string QueueStoredBody(bool spam, const std::string& bodyPath, std::string_view keyText) {
    const std::string name = fs::path(bodyPath).filename().string();
    if (name.empty() || name == "." || name == "..") return {};
    const std::string folder = TLearner::QueueFolder(spam);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return {};
    std::string path = folder + "/" + name + kQueueSuffix;
    if (!xqvUtils::CipherCopy(bodyPath, path, false, keyText)) return {};
    return path;
}

bool BackupBayesFile(const std::string& path) {
    const std::string backup = path + kBackupSuffix;
    uint32_t file = 0;
    // Nothing sound to copy from: the backup stays as it is.
    if (!Checksum(path, file)) return false;
    uint32_t copy = 0;
    if (Checksum(backup, copy) && copy == file) return true;
    return CopyFileAtomic(path, backup);
}

bool RestoreBayesFile(const std::string& path) {
    const std::string backup = path + kBackupSuffix;
    std::error_code ec;
    const auto size = fs::file_size(backup, ec);
    uint32_t copy = 0;
    // Without a usable backup the database stays: a missing database is worse
    // than one that may hold a killed run's half-written update.
    if (ec || size == 0 || !Checksum(backup, copy)) return false;
    uint32_t file = 0;
    if (Checksum(path, file) && file == copy) return true;
    return CopyFileAtomic(backup, path);
}

TLearner::TLearner(std::string programFolder, platform::messages::IDispatcher& dispatcher,
                   std::function<bool()> isBusy, TLearnerSetup setup)
    : programFolder_(std::move(programFolder)),
      dispatcher_(dispatcher),
      isBusy_(std::move(isBusy)),
      limits_(setup.Limits),
      clock_(setup.Clock ? *setup.Clock : SteadyLearnerClock()),
      runner_(setup.Runner ? std::move(setup.Runner) : TToolRunner(&platform::process::Run)),
      onFailure_(std::move(setup.OnFailure)) {
    if (!programFolder_.empty() && programFolder_.back() != '/') programFolder_ += '/';
    // Only the learner makes the lock file; one left by a crash would hold
    // every scoring run back until its wait runs out.
    std::error_code ec;
    fs::remove(xqvEngine::LearnerLockFile(), ec);
    for (const auto& file : BayesFiles()) {
        platform::files::RemoveStaleTemps(file);
        platform::files::RemoveStaleTemps(file + kBackupSuffix);
    }
    // Nothing learns while the program starts, so the tool's own locks are
    // stale too: a run killed with the program left them, and the next run
    // would wait on them until its limit.
    RemoveToolLocks();
    // Copies and cipher runs killed half-way leave "<name>.tmp-XXXXXX" files
    // in the queues, which are never learned.
    for (bool spam : {true, false}) platform::files::RemoveStaleTempsIn(QueueFolder(spam));
    lastBackup_ = clock_.Now();
    if (setup.StartThread) thread_ = std::thread([this] { Execute(); });
}

TLearner::~TLearner() { Stop(); }

void TLearner::Stop() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::string TLearner::QueueFolder(bool spam) {
    return xqvUtils::GetDataFolder() + (spam ? "/FLQNDF/SPAM" : "/FLQNDF/HAM");
}

std::vector<std::string> TLearner::BayesFiles() const {
    const std::string folder = programFolder_ + "rules/bayes/";
    return {folder + "bayes_seen", folder + "bayes_toks"};
}

std::vector<std::string> TLearner::LearnerArguments(const std::string& file, bool spam) const {
    std::vector<std::string> args{"-L", "--showdots", "-C", programFolder_ + "rules"};
    for (auto& option : xqvEngine::RulesFolderOnlyOptions()) args.push_back(std::move(option));
    args.push_back(spam ? "--spam" : "--ham");
    args.push_back(file);
    return args;
}

std::string LearningFailedText(const std::string& reason) {
    const std::string notice = kLearningFailedNotice;
    const size_t at = notice.find("%s");
    return notice.substr(0, at) + reason + notice.substr(at + 2);
}

void TLearner::ReportFailure(const std::string& text, const std::string& reason) {
    platform::log::LogFailure("xqvBackgroundLearning", text);
    if (!userTold_) {
        userTold_ = true;
        try {
            dispatcher_.post([notice = LearningFailedText(reason)] {
                xqvPrompt::ShowPrompt(notice, xqvPrompt::TPromptKind::Warning);
            });
        } catch (...) {
            platform::log::LogCurrentException("xqvBackgroundLearning", "TLearner::ReportFailure");
        }
    }
    if (!onFailure_) return;
    try {
        onFailure_(text);
    } catch (...) {
        platform::log::LogCurrentException("xqvBackgroundLearning", "TLearner::ReportFailure");
        // A failing report must not stop the learner.
    }
}

void TLearner::Execute() {
    platform::threads::LowerCurrentThreadPriority();
    lastBackup_ = clock_.Now();
    const std::stop_token stop = stop_.get_token();
    while (!stop.stop_requested()) Cycle();
}

void TLearner::Cycle() {
    const std::stop_token stop = stop_.get_token();
    bool learned = false;
    try {
        if (SessionsActive())
            clock_.Sleep(limits_.BusyPause, stop);
        else
            learned = LearnFolder(true);
        // The HAM queue waits while the SPAM queue still gives work.
        if (SessionsActive())
            clock_.Sleep(limits_.BusyPause, stop);
        else if (!learned)
            learned = LearnFolder(false);
    } catch (const std::exception& e) {
        ReportFailure(std::string("LEARNING FAILED: ") + e.what(), e.what());
        learned = false;
    } catch (...) {
        ReportFailure("LEARNING FAILED: unknown error", "unknown error");
        learned = false;
    }

    if (!learned) {
        const auto from = clock_.Now();
        const auto step = std::max(limits_.IdleStep, std::chrono::milliseconds(1));
        while (!stop.stop_requested() && clock_.Now() - from < limits_.IdleWait)
            clock_.Sleep(step, stop);
    }
    if (!stop.stop_requested() && clock_.Now() - lastBackup_ > limits_.BackupInterval) {
        lastBackup_ = clock_.Now();
        BackupBayesDatabase();
    }
}

bool TLearner::SessionsActive() {
    bool busy = true;
    try {
        const auto result =
            dispatcher_.invoke([&] { busy = isBusy_ ? isBusy_() : false; }, stop_.get_token());
        // Not knowing is treated as busy: mail checking always wins.
        if (result != platform::messages::TInvokeResult::Done) return true;
    } catch (...) {
        return true;
    }
    return busy;
}

bool TLearner::LearnFolder(bool spam) {
    const std::stop_token stop = stop_.get_token();
    const auto start = clock_.Now();
    const auto files = QueueFiles(QueueFolder(spam));
    bool learned = false;
    bool backedUp = false;
    for (const auto& file : files) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (!ec && size < limits_.MaxFileSize) {
            if (!backedUp) {
                // The backup that a roll-back of this pass relies on, taken
                // while scoring runs hold back.
                TLockFile lock(xqvEngine::LearnerLockFile());
                BackupBayesDatabase();
                backedUp = true;
            }
            const TLearnOutcome outcome = LearnMessage(file, spam);
            // Neither a tool that cannot start nor a stop is the file's
            // fault: it stays for a later run, and so does the rest.
            if (outcome == TLearnOutcome::NotStarted || outcome == TLearnOutcome::Stopped)
                return learned;
            learned = true;
        }
        if (!ec) fs::remove(file, ec);
        if (clock_.Now() - start > limits_.FolderPass || stop.stop_requested()) break;
    }
    return learned;
}

TLearnOutcome TLearner::LearnMessage(const std::string& file, bool spam) {
    // The database stays in place until the run and any roll-back are over.
    xqvEngine::TRulesUse rules;
    TLockFile lock(xqvEngine::LearnerLockFile());
    if (!lock.Held()) throw std::runtime_error("Unable to create the lock file " + lock.Path());

    platform::files::TTempFile errors("lre");
    TRunRequest request;
    request.Program = programFolder_ + "sa-learn";
    request.Arguments = LearnerArguments(file, spam);
    request.StderrFile = errors.Path().empty() ? "/dev/null" : errors.Path();
    request.WorkingFolder = programFolder_;
    request.Idle = true;
    request.Deadline = limits_.RunLimit;
    request.Stop = stop_.get_token();

    TRunResult result;
    try {
        result = runner_(request);
    } catch (...) {
        result = TRunResult{};  // counts as not started
    }
    lock.Release();

    switch (result.Status) {
        case TRunStatus::Exited: {
            startFailureReported_ = false;
            std::error_code ec;
            fs::remove(file, ec);
            if (!result.Succeeded()) {
                std::string what = result.Describe();
                if (const std::string tail = ErrorTail(errors.Path()); !tail.empty())
                    what += ": " + tail;
                ReportFailure("LEARNING FAILED: " + request.Program + " " + what,
                              "the learning tool failed (" + what + ")");
            }
            return TLearnOutcome::Finished;
        }
        case TRunStatus::TimedOut:
            startFailureReported_ = false;
            RestoreBayesDatabase();
            ReportFailure("LEARNING FAILED: " + request.Program + " " + result.Describe() +
                              " after " + std::to_string(limits_.RunLimit.count()) +
                              " ms; the learning database was rolled back",
                          "the learning tool did not finish within " + SpanText(limits_.RunLimit) +
                              " and was stopped, and the learning database was put back as it "
                              "was before");
            return TLearnOutcome::Killed;
        case TRunStatus::Signalled:
            // Ended from outside (or by a crash) in the middle of its work: as
            // much a killed run as one past its limit.
            startFailureReported_ = false;
            RestoreBayesDatabase();
            ReportFailure("LEARNING FAILED: " + request.Program + " " + result.Describe() +
                              "; the learning database was rolled back",
                          "the learning tool was ended before it finished (" + result.Describe() +
                              "), and the learning database was put back as it was before");
            return TLearnOutcome::Killed;
        case TRunStatus::Stopped:
            RestoreBayesDatabase();
            return TLearnOutcome::Stopped;
        case TRunStatus::StartFailed:
            break;
    }
    RestoreBayesDatabase();
    if (!startFailureReported_) {
        startFailureReported_ = true;
        ReportFailure("Unable to start engine, err: " + std::to_string(result.Error),
                      "the learning tool " + result.Describe());
    }
    return TLearnOutcome::NotStarted;
}

void TLearner::BackupBayesDatabase() {
    xqvEngine::TRulesUse rules;
    for (const auto& file : BayesFiles()) {
        try {
            BackupBayesFile(file);
        } catch (...) {
            platform::log::LogCurrentException("xqvBackgroundLearning",
                                               "TLearner::BackupBayesDatabase");
            // A backup that fails keeps the previous one.
        }
    }
}

void TLearner::RestoreBayesDatabase() {
    xqvEngine::TRulesUse rules;
    for (const auto& file : BayesFiles()) {
        try {
            RestoreBayesFile(file);
        } catch (...) {
            platform::log::LogCurrentException("xqvBackgroundLearning",
                                               "TLearner::RestoreBayesDatabase");
        }
    }
    // A killed tool leaves its lock behind, which would make the next run
    // wait for a holder that is gone.
    RemoveToolLocks();
}

void TLearner::RemoveToolLocks() const {
    const std::string folder = programFolder_ + "rules/bayes";
    const std::string_view lockName = kToolLock;
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == lockName ||
            (name.size() > lockName.size() && name.compare(0, lockName.size(), lockName) == 0 &&
             name[lockName.size()] == '.'))
            stale.push_back(it->path());
    }
    for (const auto& path : stale) fs::remove(path, ec);
}

}  // namespace xqvBackgroundLearning
