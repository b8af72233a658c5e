// A one-shot stop signal that every blocking wait of platform/net also polls,
// so that one call from any thread wakes all reads, writes, connects and the
// accept loop that share it. Once signalled it stays signalled.
// Thread-safe; the owner keeps it alive until every waiter has returned.
#pragma once

#include <atomic>

namespace platform::net {

class StopEvent {
  public:
    StopEvent();  // throws NetError when no descriptor can be made
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    void Signal();
    bool IsSignalled() const { return signalled_.load(); }
    // Readable once signalled; for poll().
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::atomic<bool> signalled_{false};
};

}  // namespace platform::net
