#include "platform/log/ProgramLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform::log;

namespace {

struct TCapture {
    std::vector<TLogLine> Lines;
    TCapture() {
        SetLogSink([this](const TLogLine& line) { Lines.push_back(line); });
    }
    ~TCapture() { SetLogSink({}); }
};

TEST(ProgramLog, CaughtExceptionsAreNamedAndFoldedIntoOneLine) {
    TCapture capture;
    try {
        throw std::runtime_error("disk full\nat Folder.nbx");
    } catch (...) {
        LogCurrentException("xqvXMLStorage", "saving the delivery log");
    }
    try {
        throw 42;
    } catch (...) {
        LogCurrentException("xqvListener", "session");
    }
    LogFailure("platform", "plain\r\nline");
    ASSERT_EQ(capture.Lines.size(), 3u);
    EXPECT_EQ(capture.Lines[0].Unit, "xqvXMLStorage");
    EXPECT_EQ(capture.Lines[0].What, "saving the delivery log: disk full at Folder.nbx");
    EXPECT_EQ(capture.Lines[1].What, "session: unknown exception");
    EXPECT_EQ(capture.Lines[2].What, "plain  line");
}

// Reads what the writes of body left on standard error, with stderr pointed
// at a pseudo-terminal or at a pipe.
std::string StandardErrorOf(bool terminal, const std::function<void()>& body) {
    int master = -1, slave = -1, ends[2] = {-1, -1};
    if (terminal ? openpty(&master, &slave, nullptr, nullptr, nullptr) != 0
                 : pipe2(ends, O_NONBLOCK) != 0)
        return "unavailable";
    const int reader = terminal ? master : ends[0];
    const int writer = terminal ? slave : ends[1];
    const int saved = dup(STDERR_FILENO);
    dup2(writer, STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(writer);
    std::string text;
    char buffer[512];
    pollfd ready{reader, POLLIN, 0};
    while (poll(&ready, 1, 200) == 1) {
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(reader);
    return text;
}

// A failure the user is told of reaches standard error once, terminal or
// not, in the user's words, and the journal's sink as any failure does.
TEST(ProgramLog, ToldFailuresReachStandardErrorOnceAndTheLog) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        TCapture capture;
        const std::string told = StandardErrorOf(
            terminal, [] { TellFailure("xqvUpdateCheck", "the rules update failed: no route"); });
        if (told == "unavailable") GTEST_SKIP() << "no pseudo-terminal here";
        std::string text = told;
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        EXPECT_EQ(text, "quillon: the rules update failed: no route\n");
        ASSERT_EQ(capture.Lines.size(), 1u);
        EXPECT_EQ(capture.Lines[0].Unit, "xqvUpdateCheck");
        EXPECT_EQ(capture.Lines[0].What, "the rules update failed: no route");
    }
}

// Standard error gets the line only when it is a terminal.
TEST(ProgramLog, StandardErrorOnlyWhenItIsATerminal) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);

    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
    dup2(pipeEnds[1], STDERR_FILENO);
    LogFailure("unitA", "not a terminal");
    dup2(slave, STDERR_FILENO);
    LogFailure("unitB", "a terminal");
    dup2(saved, STDERR_FILENO);
    close(saved);

    char buffer[512];
    EXPECT_LT(read(pipeEnds[0], buffer, sizeof buffer), 1);
    pollfd ready{master, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
    ssize_t got = read(master, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    EXPECT_NE(std::string(buffer, got).find("quillon: unitB: a terminal"), std::string::npos);
    for (int fd : {pipeEnds[0], pipeEnds[1], master, slave}) close(fd);
}

}  // namespace
