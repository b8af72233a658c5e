#include "platform/threads/WorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/messages/EventLoop.h"

namespace platform::threads {
namespace {

using namespace std::chrono_literals;
using messages::EventLoop;
using TWorker = TWorkerThread<int>;

// Waits (without serving the loop) until it holds count tasks; false after 20 s.
bool QueuedTasks(const EventLoop& loop, size_t count) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (loop.pendingTasks() < count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerThread, ProgressIsCoalescedAndEverythingRunsOnTheDispatchersThread) {
    EventLoop loop;
    int progressCalls = 0;
    std::optional<int> done;
    bool onLoop = true;
    std::thread::id jobThread;
    TWorker worker(
        loop,
        [&](const std::stop_token&, const TWorker::TProgress& progress) {
            jobThread = std::this_thread::get_id();
            for (int i = 0; i < 1000; ++i) progress();
            return 42;
        },
        [&] {
            ++progressCalls;
            onLoop = onLoop && loop.isDispatcherThread();
        },
        [&](const int& result) {
            done = result;
            onLoop = onLoop && loop.isDispatcherThread();
        });
    // While nobody serves the loop, a thousand progress calls queue one task.
    ASSERT_TRUE(QueuedTasks(loop, 2));
    EXPECT_EQ(loop.pendingTasks(), 2u);
    loop.processPendingTasks();
    EXPECT_EQ(progressCalls, 1);
    EXPECT_EQ(done, 42);
    EXPECT_TRUE(onLoop);
    EXPECT_NE(jobThread, std::this_thread::get_id());
}

TEST(WorkerThread, AJobWithoutAProgressCallbackGetsNoProgressFunction) {
    EventLoop loop;
    std::optional<bool> hadProgress;
    {
        TWorker worker(loop,
                       [&](const std::stop_token&, const TWorker::TProgress& progress) {
                           hadProgress = static_cast<bool>(progress);
                           return 1;
                       },
                       {}, {});
        ASSERT_TRUE(QueuedTasks(loop, 1));
    }
    EXPECT_EQ(hadProgress, false);
    loop.processPendingTasks();
}

// Destroyed while the job runs: the job is asked to stop, the destructor waits
// for it, and neither its progress nor its result reaches a callback.
TEST(WorkerThread, DestroyingCancelsJoinsAndDropsWhatIsQueued) {
    EventLoop loop;
    int progressCalls = 0;
    bool doneCalled = false;
    bool stopSeen = false;
    bool jobEnded = false;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> capturedAlive = captured;
    std::mutex lock;
    std::condition_variable_any wake;
    {
        TWorker worker(
            loop,
            [&](const std::stop_token& stop, const TWorker::TProgress& progress) {
                progress();
                std::unique_lock<std::mutex> hold(lock);
                wake.wait_for(hold, stop, 60s, [] { return false; });
                stopSeen = stop.stop_requested();
                jobEnded = true;
                return 7;
            },
            [&, captured = std::move(captured)] {
                (void)captured;
                ++progressCalls;
            },
            [&](const int&) { doneCalled = true; });
        ASSERT_TRUE(QueuedTasks(loop, 1));  // the progress task is waiting
    }
    EXPECT_TRUE(jobEnded);
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(loop.pendingTasks(), 2u);
    loop.processPendingTasks();
    EXPECT_EQ(progressCalls, 0);
    EXPECT_FALSE(doneCalled);
    // The callbacks went with the last queued task.
    EXPECT_TRUE(capturedAlive.expired());
}

TEST(WorkerThread, AnExceptionOfTheJobGoesToOnFailureInsteadOfOnDone) {
    EventLoop loop;
    bool doneCalled = false;
    std::string failure;
    bool onLoop = false;
    {
        TWorker worker(
            loop,
            [](const std::stop_token&, const TWorker::TProgress&) -> int {
                throw std::runtime_error("the job broke");
            },
            {}, [&](const int&) { doneCalled = true; },
            [&](const std::exception_ptr& e) {
                onLoop = loop.isDispatcherThread();
                try {
                    std::rethrow_exception(e);
                } catch (const std::runtime_error& error) {
                    failure = error.what();
                }
            });
        ASSERT_TRUE(QueuedTasks(loop, 1));
        loop.processPendingTasks();
    }
    EXPECT_FALSE(doneCalled);
    EXPECT_EQ(failure, "the job broke");
    EXPECT_TRUE(onLoop);

    // Without onFailure the exception is dropped; destroyed before its task
    // ran, the failure reaches nobody.
    bool failureCalled = false;
    {
        TWorker quiet(
            loop, [](const std::stop_token&, const TWorker::TProgress&) -> int { throw 5; }, {},
            [&](const int&) { doneCalled = true; });
        ASSERT_TRUE(QueuedTasks(loop, 1));
    }
    {
        TWorker late(
            loop,
            [](const std::stop_token&, const TWorker::TProgress&) -> int {
                throw std::logic_error("late");
            },
            {}, {}, [&](const std::exception_ptr&) { failureCalled = true; });
        ASSERT_TRUE(QueuedTasks(loop, 2));
    }
    loop.processPendingTasks();
    EXPECT_FALSE(doneCalled);
    EXPECT_FALSE(failureCalled);
}

}  // namespace
}  // namespace platform::threads
