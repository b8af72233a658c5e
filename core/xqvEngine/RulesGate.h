// The rules folder is read by every scoring run and every learning run and is
// replaced whole by a rules update. The gate keeps the two apart inside the
// program: a run holds a TRulesUse for as long as its program runs; the update
// holds a TRulesSwap only for the few renames of the swap. While an update waits
// for the runs in progress to end, new runs wait too, so a steady stream of
// sessions cannot keep an update waiting for ever; listeners keep running and a
// message that arrives meanwhile is scored a moment later with the new rules.
//
// Threads: any thread; the gate is one for the whole process. A thread may
// nest TRulesUse holds, and a thread that holds the swap passes through a
// TRulesUse (a reload hook that scores a message must not wait for itself). A
// thread that holds a TRulesUse cannot take the swap: Held() is false at once.
#pragma once

#include <chrono>
#include <stop_token>

namespace xqvEngine {

// A scoring or learning run: waits while a swap is waiting or in progress.
class TRulesUse {
  public:
    TRulesUse();
    ~TRulesUse();
    TRulesUse(const TRulesUse&) = delete;
    TRulesUse& operator=(const TRulesUse&) = delete;
};

// The swap of a rules update: waits at most wait (or until stop is requested)
// for the runs in progress to end. When it gives up, Held() is false and the
// runs it kept waiting go on.
class TRulesSwap {
  public:
    TRulesSwap(std::chrono::milliseconds wait, std::stop_token stop = {});
    ~TRulesSwap();
    TRulesSwap(const TRulesSwap&) = delete;
    TRulesSwap& operator=(const TRulesSwap&) = delete;

    bool Held() const { return held_; }

  private:
    bool held_ = false;
};

// What the gate holds and keeps waiting at this moment, so that a test can wait
// for a thread to reach the gate instead of sleeping.
struct TRulesGateState {
    int Uses = 0;         // runs in progress
    int UsesWaiting = 0;  // runs waiting for a swap
    int SwapsWaiting = 0;
    bool Swapping = false;
};
TRulesGateState RulesGateState();

}  // namespace xqvEngine
