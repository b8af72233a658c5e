#include "core/xqvRules/CandidateCheck.h"

#include <string_view>
#include <utility>

#include "core/xqvEngine/xqvEngine.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/TempFiles.h"
#include "platform/process/Process.h"

namespace xqvRules {

namespace {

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

}  // namespace

std::string LintFailure(const std::string& programFolder, const std::string& candidate,
                        std::chrono::milliseconds limit, std::stop_token stop) {
    platform::files::TTempFile errors("rle");
    platform::process::TRunRequest request;
    request.Program = programFolder + "spamassassin";
    request.Arguments = {"-L", "--lint", "-C", candidate};
    for (auto& option : xqvEngine::RulesFolderOnlyOptions())
        request.Arguments.push_back(std::move(option));
    request.StderrFile = errors.Path().empty() ? "/dev/null" : errors.Path();
    request.WorkingFolder = programFolder;
    request.Deadline = limit;
    request.Stop = std::move(stop);
    const auto result = platform::process::Run(request);
    if (result.Succeeded()) return {};
    std::string text = "the new rules fail the scoring program's check (" + result.Describe() + ")";
    if (const std::string tail = xqvEngine::ErrorTail(errors.Path()); !tail.empty())
        text += ": " + tail;
    return text;
}

std::string TestMessageFailure(const std::string& programFolder, const std::string& candidate,
                               std::chrono::milliseconds limit) {
    platform::files::TTempFile message("rlm");
    if (message.Path().empty() || !platform::files::WriteFileAtomic(message.Path(), kTestMessage))
        return "the test message could not be written";
    xqvEngine::TEngineLimits limits;
    limits.RunLimit = limit;
    xqvEngine::TEngine engine(programFolder, limits, candidate);
    std::string failure;
    engine.OnFailure = [&](const std::string& text) { failure = text; };
    if (engine.IsSpam(message.Path())) return {};
    std::string text = "the new rules do not mark the test message as spam";
    if (!failure.empty()) text += " (" + failure + ")";
    return text;
}

}  // namespace xqvRules
