#include "platform/log/ProgramLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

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
