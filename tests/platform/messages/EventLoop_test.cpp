#include "platform/messages/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/messages/Dispatcher.h"
#include "platform/messages/ProgramMessages.h"

namespace platform::messages {
namespace {

TEST(EventLoop, InvokeFromAnotherThreadRunsOnTheLoopThread) {
    EventLoop loop;
    const std::thread::id loopThread = std::this_thread::get_id();
    std::thread::id ranOn;
    bool dispatcherThreadInside = false;
    TInvokeResult result = TInvokeResult::Closed;
    int value = 0;

    std::thread caller([&] {
        EXPECT_FALSE(loop.isDispatcherThread());
        result = loop.invoke([&] {
            ranOn = std::this_thread::get_id();
            dispatcherThreadInside = loop.isDispatcherThread();
            value = 42;
        });
        // The caller sees what the task wrote once invoke() is back.
        EXPECT_EQ(value, 42);
        loop.quit();
    });
    loop.run();
    caller.join();

    EXPECT_EQ(result, TInvokeResult::Done);
    EXPECT_EQ(ranOn, loopThread);
    EXPECT_TRUE(dispatcherThreadInside);
}

TEST(EventLoop, PostedTasksRunInOrderOnePerThreadAndAfterAFailingOne) {
    EventLoop loop;
    std::vector<int> order;  // touched on the loop thread only
    std::thread poster([&] {
        loop.post([&] { order.push_back(1); });
        loop.post([] { throw std::runtime_error("lost"); });
        loop.post([&] { order.push_back(2); });
        loop.post([&] { loop.quit(); });
    });
    poster.join();
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(EventLoop, InvokeOnTheLoopThreadRunsDirectly) {
    EventLoop loop;
    int depth = 0;
    EXPECT_EQ(loop.invoke([&] {
        ++depth;
        // A synchronised call made from a task must not wait for itself.
        EXPECT_EQ(loop.invoke([&] { ++depth; }), TInvokeResult::Done);
    }),
              TInvokeResult::Done);
    EXPECT_EQ(depth, 2);
}

TEST(EventLoop, InvokeCarriesTheTasksExceptionToTheCaller) {
    EventLoop loop;
    std::exception_ptr seen;
    std::thread caller([&] {
        try {
            loop.invoke([] { throw std::runtime_error("store failed"); });
        } catch (...) {
            seen = std::current_exception();
        }
        loop.quit();
    });
    loop.run();
    caller.join();
    ASSERT_TRUE(seen);
    EXPECT_THROW(std::rethrow_exception(seen), std::runtime_error);
}

// The main thread, inside a task, waits for a session thread to end while that
// thread waits in invoke(): the stop request must release the session, and its
// task must never run afterwards.
TEST(EventLoop, CancelledInvokeReturnsWhileTheLoopIsBlockedAndItsTaskNeverRuns) {
    EventLoop loop;
    bool ran = false;
    TInvokeResult result = TInvokeResult::Done;
    std::jthread session;

    loop.post([&] {
        session = std::jthread([&](std::stop_token stop) {
            result = loop.invoke([&] { ran = true; }, std::move(stop));
        });
        // Once its task is queued the session is waiting (it queues and starts
        // waiting under one lock).
        while (loop.pendingTasks() == 0) std::this_thread::yield();
        session.request_stop();
        session.join();
        loop.quit();
    });
    loop.run();

    EXPECT_EQ(result, TInvokeResult::Cancelled);
    EXPECT_EQ(loop.pendingTasks(), 1u);  // the dropped task, passed over unrun
    EXPECT_EQ(loop.processPendingTasks(), 0);
    EXPECT_FALSE(ran);
}

TEST(EventLoop, AlreadyStoppedInvokeDoesNothing) {
    EventLoop loop;
    std::stop_source source;
    source.request_stop();
    bool ran = false;
    TInvokeResult result = TInvokeResult::Done;
    std::thread caller([&] { result = loop.invoke([&] { ran = true; }, source.get_token()); });
    caller.join();
    loop.processPendingTasks();
    EXPECT_EQ(result, TInvokeResult::Cancelled);
    EXPECT_FALSE(ran);
}

TEST(EventLoop, StopArrivingWhileTheTaskRunsWaitsForItToFinish) {
    EventLoop loop;
    std::stop_source source;
    bool finished = false;
    TInvokeResult result = TInvokeResult::Cancelled;
    std::thread caller([&] {
        result = loop.invoke(
            [&] {
                source.request_stop();
                finished = true;
            },
            source.get_token());
        loop.quit();
    });
    loop.run();
    caller.join();
    EXPECT_EQ(result, TInvokeResult::Done);
    EXPECT_TRUE(finished);
}

TEST(EventLoop, ShutdownReleasesWaitingCallersAndRefusesNewWork) {
    auto loop = std::make_unique<EventLoop>();
    std::atomic<int> ran{0};
    std::vector<std::future<TInvokeResult>> waiting;
    std::latch posted(3);
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::async(std::launch::async, [&] {
            loop->post([] {});
            posted.count_down();
            return loop->invoke([&] { ++ran; });
        }));
    }
    posted.wait();
    // Some callers may not have queued yet; all of them must come back Closed.
    loop->shutdown();
    for (auto& f : waiting) EXPECT_EQ(f.get(), TInvokeResult::Closed);
    loop->post([&] { ++ran; });
    EXPECT_EQ(loop->processPendingTasks(), 0);
    EXPECT_EQ(ran, 0);
}

TEST(EventLoop, QuitBeforeRunAndFromAnotherThread) {
    EventLoop loop;
    loop.quit();
    loop.run();  // returns at once: the quit came first

    std::thread other([&] { loop.quit(); });
    loop.run();
    other.join();

    bool ran = false;
    loop.post([&] { ran = true; });
    EXPECT_TRUE(loop.waitAndProcess(std::chrono::milliseconds(0)));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(loop.waitAndProcess(std::chrono::milliseconds(1)));
}

TEST(MainDispatcher, InstalledLoopIsClearedWhenItGoes) {
    {
        EventLoop loop;
        SetMainDispatcher(&loop);
        EXPECT_EQ(MainDispatcher(), &loop);
    }
    EXPECT_EQ(MainDispatcher(), nullptr);
}

TEST(ProgramMessages, NumbersAreTheProgramsOwn) {
    const std::pair<uint32_t, uint32_t> table[] = {
        {WM_QUARANTINE_FULL, 1325},  {WM_DELIVERYLOG_FULL, 1326}, {WM_MAIL_STATS, 1327},
        {WM_RECEIVE_PROGRESS, 1328}, {WM_BLACKLIST_FULL, 1329},   {WM_DNSBL_RESULT, 1330},
        {WM_RELOAD_ACCOUNTS, 1331},
    };
    for (auto [constant, number] : table) EXPECT_EQ(constant, number);
}

}  // namespace
}  // namespace platform::messages
