#include "platform/messages/ThreadCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/log/ProgramLog.h"
#include "platform/messages/EventLoop.h"

namespace platform::messages {
namespace {

// The program log reaches standard error only from a terminal: the dying
// child copies its lines there for the death test to read.
void LogToStandardError() {
    platform::log::SetLogSink([](const platform::log::TLogLine& line) {
        std::fprintf(stderr, "%s: %s\n", line.Unit.c_str(), line.What.c_str());
    });
}

TEST(ThreadCheckDeathTest, ACallFromAnotherThreadIsLoggedAndAborts) {
#ifndef QUILLON_THREAD_CHECKS
    GTEST_SKIP() << "built without QUILLON_THREAD_CHECKS";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LogToStandardError();
            EventLoop loop;
            SetMainDispatcher(&loop);
            std::thread other([] { RequireDispatcherThread("TWidget::Paint"); });
            other.join();
        },
        "TWidget::Paint was called off the main thread");
}

TEST(ThreadCheck, TheMainThreadAndARunWithoutADispatcherPass) {
    {
        EventLoop loop;
        SetMainDispatcher(&loop);
        RequireDispatcherThread("on the loop's own thread");
        SetMainDispatcher(nullptr);
    }
    // No main thread to compare with: any thread passes.
    std::thread other([] { RequireDispatcherThread("without a dispatcher"); });
    other.join();
    SUCCEED();
}

}  // namespace
}  // namespace platform::messages
