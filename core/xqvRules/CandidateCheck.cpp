/*
 * Runs the program folder's scoring program over a candidate rules folder in two ways. The first
 * is a configuration check, judged by its exit and its error output. The second scores a written
 * test message through the engine, and that message must come out as spam. Each function returns
 * one line naming the failure, or an empty string when the candidate passes.
 */
#include "core/xqvRules/CandidateCheck.h"

#include <fstream>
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

// The first line of the check's output in which the scoring program
// complains about its configuration (a "config: ..." warning), without the
// time and process prefix; empty when there is none.
std::string ConfigurationComplaint(const std::string& errorsPath) {
    std::ifstream in(errorsPath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A match here skips the six characters of "warn: ", so the text starts at "config: ". A
        // line that begins with "config: " is taken whole.
        size_t at = line.find("warn: config: ");
        if (at != std::string::npos) {
            at += 6;
        } else if (line.starts_with("config: ")) {
            at = 0;
        } else {
            continue;
        }
        // Limited to 400 bytes, with control bytes turned to spaces and trailing spaces dropped,
        // so the complaint fits on one line of a message.
        std::string text = line.substr(at, 400);
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    return {};
}

}  // namespace

std::string LintFailure(const std::string& programFolder, const std::string& candidate,
                        std::chrono::milliseconds limit, std::stop_token stop) {
    // Collects the program's error output. When no temporary file could be made, the output goes
    // to /dev/null, and the complaint and the tail below then read nothing.
    platform::files::TTempFile errors("rle");
    platform::process::TRunRequest request;
    request.Program = programFolder + "spamassassin";
    // -C points the program at the candidate folder; the engine's rules-folder options are
    // appended after it.
    request.Arguments = {"-L", "--lint", "-C", candidate};
    for (auto& option : xqvEngine::RulesFolderOnlyOptions())
        request.Arguments.push_back(std::move(option));
    request.StderrFile = errors.Path().empty() ? "/dev/null" : errors.Path();
    request.WorkingFolder = programFolder;
    request.Deadline = limit;
    request.Stop = std::move(stop);
    const auto result = platform::process::Run(request);
    // Success is not enough: the error output is still searched for a configuration complaint.
    if (result.Succeeded()) {
        // The check lets some broken lines pass (an unparseable "if"), with a
        // complaint about the configuration all the same.
        const std::string complaint = ConfigurationComplaint(errors.Path());
        if (complaint.empty()) return {};
        return "the new rules fail the scoring program's check: " + complaint;
    }
    // The run's own description of why it failed, followed by the tail of its error output when
    // there is any.
    std::string text = "the new rules fail the scoring program's check (" + result.Describe() + ")";
    if (const std::string tail = xqvEngine::ErrorTail(errors.Path()); !tail.empty())
        text += ": " + tail;
    return text;
}

std::string TestMessageFailure(const std::string& programFolder, const std::string& candidate,
                               std::chrono::milliseconds limit) {
    platform::files::TTempFile message("rlm");
    // A test message that cannot be written fails the candidate rather than letting it pass
    // untested.
    if (message.Path().empty() || !platform::files::WriteFileAtomic(message.Path(), kTestMessage))
        return "the test message could not be written";
    xqvEngine::TEngineLimits limits;
    limits.RunLimit = limit;
    // The engine scores with the candidate as its rules, each run held to limit.
    xqvEngine::TEngine engine(programFolder, limits, candidate);
    std::string failure;
    // Keeps the last failure the engine reports; it is added in parentheses when the message is
    // not marked as spam.
    engine.OnFailure = [&](const std::string& text) { failure = text; };
    if (engine.IsSpam(message.Path())) return {};
    std::string text = "the new rules do not mark the test message as spam";
    if (!failure.empty()) text += " (" + failure + ")";
    return text;
}

}  // namespace xqvRules
