/*
 * Implements the process-wide rules gate as one set of counters guarded by a mutex, with a
 * condition variable that every release and every abandoned swap wakes. A use waits while a swap
 * is running or waiting, and a swap waits until no use is in progress and no other swap runs.
 * Thread-local counts let one thread nest uses, and pass through uses while it holds the swap,
 * without touching the shared counters again.
 */
#include "core/xqvEngine/RulesGate.h"

#include <condition_variable>
#include <mutex>

namespace xqvEngine {

namespace {

struct TGate {
    std::mutex Lock;
    std::condition_variable_any Changed;
    // Guarded by Lock.
    int Uses = 0;
    int UsesWaiting = 0;
    int SwapsWaiting = 0;
    bool Swapping = false;
};

TGate& Gate() {
    static TGate gate;
    return gate;
}

// Holds of the current thread, so that nested holds never wait for themselves.
thread_local int tUses = 0;
thread_local int tSwaps = 0;

}  // namespace

TRulesUse::TRulesUse() {
    // Only a thread's outermost use goes through the gate. A use taken while this thread holds the
    // swap is only counted locally, and the destructor takes the same early return.
    if (tUses++ > 0 || tSwaps > 0) return;
    TGate& gate = Gate();
    std::unique_lock<std::mutex> hold(gate.Lock);
    ++gate.UsesWaiting;
    gate.Changed.wait(hold, [&] { return !gate.Swapping && gate.SwapsWaiting == 0; });
    --gate.UsesWaiting;
    ++gate.Uses;
}

TRulesUse::~TRulesUse() {
    if (--tUses > 0 || tSwaps > 0) return;
    TGate& gate = Gate();
    std::lock_guard<std::mutex> hold(gate.Lock);
    --gate.Uses;
    // Waiting swaps need Uses to reach zero, so every release wakes all waiters.
    gate.Changed.notify_all();
}

TRulesSwap::TRulesSwap(std::chrono::milliseconds wait, std::stop_token stop) {
    // Waiting here for a use of this very thread would never end.
    if (tUses > 0) return;
    TGate& gate = Gate();
    std::unique_lock<std::mutex> hold(gate.Lock);
    ++gate.SwapsWaiting;
    // Returns the predicate's value at the end, so held_ is true only when the gate is free, even
    // when the deadline passes or stop is requested at that moment.
    held_ = gate.Changed.wait_until(hold, std::move(stop), std::chrono::steady_clock::now() + wait,
                                    [&] { return !gate.Swapping && gate.Uses == 0; });
    --gate.SwapsWaiting;
    if (held_) {
        gate.Swapping = true;
        ++tSwaps;
    } else {
        // Uses that were held back only by this swap's SwapsWaiting count may now go on.
        gate.Changed.notify_all();
    }
}

TRulesSwap::~TRulesSwap() {
    if (!held_) return;
    --tSwaps;
    TGate& gate = Gate();
    std::lock_guard<std::mutex> hold(gate.Lock);
    gate.Swapping = false;
    gate.Changed.notify_all();
}

TRulesGateState RulesGateState() {
    TGate& gate = Gate();
    std::lock_guard<std::mutex> hold(gate.Lock);
    return {gate.Uses, gate.UsesWaiting, gate.SwapsWaiting, gate.Swapping};
}

}  // namespace xqvEngine
