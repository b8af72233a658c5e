#include "core/xqvEngine/RulesGate.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using xqvEngine::TRulesGateState;
using xqvEngine::TRulesSwap;
using xqvEngine::TRulesUse;

// Waits until the gate is in the state the test needs (a thread has reached
// it); false, with a test failure, when it still is not after 20 s.
bool WaitForGate(const std::function<bool(const TRulesGateState&)>& ready) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!ready(xqvEngine::RulesGateState())) {
        if (std::chrono::steady_clock::now() >= end) {
            ADD_FAILURE() << "the gate never reached the awaited state";
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A run on a thread of its own that holds its use until released.
class HeldRun {
  public:
    HeldRun() {
        std::promise<void> holding;
        auto held = holding.get_future();
        thread_ = std::jthread([this, holding = std::move(holding)]() mutable {
            TRulesUse use;
            holding.set_value();
            release_.get_future().wait();
        });
        held.wait();
    }
    ~HeldRun() { Release(); }
    void Release() {
        if (!released_.exchange(true)) release_.set_value();
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::promise<void> release_;
    std::atomic<bool> released_{false};
    std::jthread thread_;
};

// Records the order in which things happened on several threads.
class Events {
  public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> hold(lock_);
        events_.push_back(event);
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> events_;
};

TEST(RulesGate, ASwapWaitsForRunningRunsAndHoldsNewOnesBack) {
    Events events;
    HeldRun running;
    TRulesGateState duringSwap;
    std::jthread swapper([&] {
        TRulesSwap swap(10s);
        events.Add(swap.Held() ? "swap" : "no swap");
        duringSwap = xqvEngine::RulesGateState();
        events.Add("swap ends");
    });
    WaitForGate([](const TRulesGateState& s) { return s.SwapsWaiting == 1; });
    std::jthread later([&] {
        TRulesUse use;
        events.Add("later run");
    });
    WaitForGate([](const TRulesGateState& s) { return s.UsesWaiting == 1; });
    // Neither the swap nor a run that came after it has gone ahead.
    EXPECT_EQ(events.Get(), std::vector<std::string>{});
    EXPECT_EQ(xqvEngine::RulesGateState().Uses, 1);
    running.Release();
    swapper.join();
    later.join();
    EXPECT_EQ(events.Get(), (std::vector<std::string>{"swap", "swap ends", "later run"}));
    // While the swap was held no run was in progress and the later one waited.
    EXPECT_TRUE(duringSwap.Swapping);
    EXPECT_EQ(duringSwap.Uses, 0);
    EXPECT_EQ(duringSwap.UsesWaiting, 1);
}

TEST(RulesGate, ASwapThatGivesUpLetsTheWaitingRunsGoOn) {
    HeldRun running;
    // With a run that never ends the swap gives up at its limit (not
    // before), and the run that came while it waited goes on.
    std::promise<void> laterRan;
    auto ran = laterRan.get_future();
    std::jthread later;
    std::jthread starter([&] {
        WaitForGate([](const TRulesGateState& s) { return s.SwapsWaiting == 1; });
        later = std::jthread([&] {
            TRulesUse use;
            laterRan.set_value();
        });
        // Under load the swap may give up before the run reaches the gate.
        WaitForGate(
            [](const TRulesGateState& s) { return s.UsesWaiting == 1 || s.SwapsWaiting == 0; });
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TRulesSwap(400ms).Held());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(ran.wait_for(10s), std::future_status::ready);
    starter.join();

    // A stop request ends the wait at once.
    std::stop_source stop;
    std::jthread stopper([&] {
        WaitForGate([](const TRulesGateState& s) { return s.SwapsWaiting == 1; });
        stop.request_stop();
    });
    const auto waited = std::chrono::steady_clock::now();
    EXPECT_FALSE(TRulesSwap(30s, stop.get_token()).Held());
    EXPECT_LT(std::chrono::steady_clock::now() - waited, 10s);
    stopper.join();
    later.join();
}

TEST(RulesGate, HoldsOfOneThreadNeverWaitForEachOther) {
    {
        TRulesUse outer;
        // Another thread's swap is waiting; this thread's second use goes on
        // (it would otherwise wait until the swap gives up).
        std::stop_source stop;
        std::jthread swapper([&] { TRulesSwap swap(20s, stop.get_token()); });
        WaitForGate([](const TRulesGateState& s) { return s.SwapsWaiting == 1; });
        const auto start = std::chrono::steady_clock::now();
        { TRulesUse inner; }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // A thread cannot swap the rules under its own run.
        EXPECT_FALSE(TRulesSwap(20s).Held());
        stop.request_stop();
    }
    TRulesSwap swap(1s);
    ASSERT_TRUE(swap.Held());
    { TRulesUse hookScoring; }
}

}  // namespace
