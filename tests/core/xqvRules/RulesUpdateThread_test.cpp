/*
 * Checks the background form of a rules update: a TRulesUpdateThread runs the update off the test
 * thread and hands byte counts and the final result to callbacks that run on the given event
 * loop's dispatcher thread. The test thread pumps that loop until the result arrives. It then
 * frees a second worker in the middle of a stalled download and checks three things: destroying
 * the worker ends the download quickly, no report reaches the loop afterwards, and no temporary
 * files remain.
 */
#include "core/xqvRules/RulesUpdateThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvRules/support/UpdateFixture.h"
#include "platform/messages/EventLoop.h"
#include "support/EventPump.h"

namespace xqvRules {
namespace {

using namespace updatetest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::WriteFile;
using xqvOptions::TOptions;

using RulesUpdateThread = ProgramFolderTest;

// Runs the test thread's loop until done() holds; false when it never did.
bool PumpUntil(platform::messages::EventLoop& loop, const std::function<bool()>& done) {
    // Sixty seconds bounds every wait, so a hung worker fails the test instead of blocking it.
    return testsupport::PumpUntil(loop, done, 60s);
}

TEST_F(RulesUpdateThread, AWorkerReportsThroughTheDispatcherAndStopsWhenFreed) {
    platform::messages::EventLoop loop;
    Offer(kStatusLine);
    // Not an archive, but long enough to take many blocks.
    WriteFile(env_.Path("dispatch/35"), std::string(100000, 'x'));
    std::vector<int64_t> progress;
    bool onLoop = true;
    std::optional<TRulesUpdateResult> done;
    {
        TRulesUpdateThread worker(
            loop, programFile_,
            [&](int64_t bytes) {
                progress.push_back(bytes);
                onLoop = onLoop && loop.isDispatcherThread();
            },
            [&](const TRulesUpdateResult& result) {
                done = result;
                onLoop = onLoop && loop.isDispatcherThread();
            });
        ASSERT_TRUE(PumpUntil(loop, [&] { return done.has_value(); }));
    }
    EXPECT_EQ(done->Kind, TRulesUpdateKind::Failed);
    EXPECT_NE(done->Detail.find("not a valid ZIP archive"), std::string::npos) << done->Detail;
    EXPECT_TRUE(onLoop);
    ASSERT_FALSE(progress.empty());
    // The last progress report is the full 100000 bytes served, so the whole body was read before
    // unpacking rejected it.
    EXPECT_EQ(progress.back(), 100000);

    // Freed while the archive stalls: the download stops, nothing more is
    // reported, and nothing is left behind.
    fs::remove(env_.Path("dispatch/35"));
    WriteFile(env_.Path("dispatch/35.stall"), std::string(5000, 'x'));
    done.reset();
    progress.clear();
    const auto start = std::chrono::steady_clock::now();
    {
        TRulesUpdateThread worker(
            loop, programFile_, [&](int64_t bytes) { progress.push_back(bytes); },
            [&](const TRulesUpdateResult& result) { done = result; });
        // Progress may first show the previous download's count.
        ASSERT_TRUE(PumpUntil(loop, [&] {
            // A count above zero and at most the 5000 stalled bytes can only come from this
            // download, since the earlier one ended at 100000.
            return !progress.empty() && progress.back() > 0 && progress.back() <= 5000;
        }));
    }
    // Runs any report queued before the worker was freed, so the next check shows whether one was
    // sent.
    loop.processPendingTasks();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(done.has_value());
    EXPECT_EQ(TOptions::GetEngineVersion(), 100);
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace xqvRules
