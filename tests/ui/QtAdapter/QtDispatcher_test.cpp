#include "ui/QtAdapter/QtDispatcher.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/Processes.h"
#include "ui/support/QtTestApp.h"

namespace QtAdapter {
namespace {

using platform::messages::TInvokeResult;

struct QtDispatcherTest : uitest::TUsesApp, ::testing::Test {
    TQtDispatcher dispatcher;
};

TEST_F(QtDispatcherTest, PostedAndInvokedTasksRunOnTheGuiThreadInOrder) {
    const std::thread::id gui = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    auto worker = std::async(std::launch::async, [&] {
        EXPECT_FALSE(dispatcher.isDispatcherThread());
        dispatcher.post([&] {
            wrongThread = wrongThread || std::this_thread::get_id() != gui;
            order.push_back(1);
        });
        TInvokeResult r = dispatcher.invoke([&] {
            wrongThread = wrongThread || std::this_thread::get_id() != gui;
            order.push_back(2);
        });
        return r;
    });
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] {
        return worker.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(worker.get(), TInvokeResult::Done);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(wrongThread);
    EXPECT_TRUE(dispatcher.isDispatcherThread());
}

TEST_F(QtDispatcherTest, InvokeRethrowsOnTheCallersThreadAndRunsDirectlyOnItsOwn) {
    auto worker = std::async(std::launch::async, [&] {
        try {
            dispatcher.invoke([] { throw std::runtime_error("page failed"); });
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    });
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] {
        return worker.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(worker.get(), "page failed");
    bool ran = false;
    EXPECT_EQ(dispatcher.invoke([&] { ran = true; }), TInvokeResult::Done);
    EXPECT_TRUE(ran);
}

TEST_F(QtDispatcherTest, StopReleasesAWaitingInvokeAndItsTaskNeverRuns) {
    std::stop_source stop;
    std::atomic<bool> ran{false};
    std::atomic<pid_t> waiter{0};
    auto worker = std::async(std::launch::async, [&] {
        waiter = testsupport::CurrentThreadId();
        return dispatcher.invoke([&] { ran = true; }, stop.get_token());
    });
    // The GUI thread is busy elsewhere (not processing events) when the stop
    // comes, and the invoke waits for it by then.
    ASSERT_TRUE(testsupport::WaitFor([&] { return waiter != 0; }));
    ASSERT_TRUE(testsupport::WaitThreadBlocked(waiter));
    stop.request_stop();
    EXPECT_EQ(worker.get(), TInvokeResult::Cancelled);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST_F(QtDispatcherTest, ShutdownReleasesWaitersAndRefusesNewWork) {
    std::atomic<bool> ran{false};
    std::atomic<pid_t> waiter{0};
    auto worker = std::async(std::launch::async, [&] {
        waiter = testsupport::CurrentThreadId();
        return dispatcher.invoke([&] { ran = true; });
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return waiter != 0; }));
    ASSERT_TRUE(testsupport::WaitThreadBlocked(waiter));
    dispatcher.Shutdown();
    EXPECT_EQ(worker.get(), TInvokeResult::Closed);
    auto late =
        std::async(std::launch::async, [&] { return dispatcher.invoke([&] { ran = true; }); });
    EXPECT_EQ(late.get(), TInvokeResult::Closed);
    dispatcher.post([&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST_F(QtDispatcherTest, InvokeRunsWhileAModalDialogIsOpen) {
    QDialog dialog;
    bool ranInDialog = false;
    std::future<TInvokeResult> worker;
    QTimer::singleShot(0, &dialog, [&] {
        worker = std::async(std::launch::async, [&] {
            TInvokeResult r = dispatcher.invoke([&] { ranInDialog = dialog.isVisible(); });
            return r;
        });
        QTimer* poll = new QTimer(&dialog);
        QObject::connect(poll, &QTimer::timeout, &dialog, [&] {
            if (worker.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                dialog.accept();
        });
        poll->start(5);
    });
    dialog.exec();
    EXPECT_EQ(worker.get(), TInvokeResult::Done);
    EXPECT_TRUE(ranInDialog);
}

}  // namespace
}  // namespace QtAdapter
