// A session's way to the main thread, where its session port (SessionPort.h)
// and the account's window are served: synchronised calls that a stopping
// listener cancels, the progress records the window is given, and the posted
// messages (mail counts, DNS blacklist notices).
//
// Threads: the session thread calls; the tasks run on the main thread.
// Ownership: the dispatcher and the session port are borrowed and must
// outlive the link; the window is held weakly, so messages that arrive after
// the window has gone are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "core/xqvListener/SessionPort.h"
#include "platform/messages/Dispatcher.h"
#include "platform/messages/ProgramMessages.h"

namespace xqvListener {

// Caption of the session's progress records.
inline constexpr const char* kReceivingCaption = "Receiving messages...";

// A session's progress, the content of message 1328. A record whose total is 0
// or whose current equals its total is the session's final report.
struct TProgressRecord {
    TSessionKey SessionKey = 0;  // the same in every record of one session
    std::string Caption;
    int32_t Total = 0;
    int32_t Current = 0;
};

// The account's hidden window, as a session sees it. Called on the main thread.
class INotifyWindow {
  public:
    INotifyWindow() = default;
    virtual ~INotifyWindow() = default;
    INotifyWindow(const INotifyWindow&) = delete;
    INotifyWindow& operator=(const INotifyWindow&) = delete;

    // A posted program message: 1327 WM_MAIL_STATS (good / spam to add; 0 / 0
    // when a session ends).
    virtual void ProgramMessage(platform::messages::TMessage& message) = 0;
    // 1328 WM_RECEIVE_PROGRESS, with a copy of the session's record, in the
    // order the session gave them.
    virtual void ReceiveProgress(const TProgressRecord& record) = 0;
};

class TMainThreadLink {
  public:
    // Null dispatcher or port: every call fails (Synchronize false, Call throws).
    TMainThreadLink(platform::messages::IDispatcher* dispatcher, ISessionPort* port,
                    std::weak_ptr<INotifyWindow> window)
        : dispatcher_(dispatcher), port_(port), window_(std::move(window)) {}

    // Runs task on the main thread and waits; false when it was cancelled (the
    // listener is stopping) or the dispatcher is gone, and the task never ran.
    bool Synchronize(const platform::messages::Task& task);
    // Runs task on the main thread; throws when it could not run there or
    // there is no session port.
    void Call(const platform::messages::Task& task);
    // From now on every call is cancelled, a waiting one included.
    void Stop() { stop_.request_stop(); }
    bool Stopping() const { return stop_.stop_requested(); }

    // The session port (SessionPort.h says which calls are main thread only);
    // null when there is none.
    ISessionPort* Port() const { return port_; }
    // The port for the calls the session makes on its own thread; throws as
    // Call does when there is none.
    ISessionPort& AnyThreadPort() const;

    // The session's progress record, sent to the account's window: the
    // session waits until it has been handled; false when it could not be
    // delivered before the listener stopped. For the session's final report.
    bool SendProgress(const TProgressRecord& record);
    // A progress record on the way (one per message), posted: the session
    // does not wait. Records keep their order among themselves and with the
    // session's calls, and one still queued when the listener stops is
    // dropped, as a cancelled call would be; false when it is stopping.
    bool PostProgress(const TProgressRecord& record);
    // 1327 to the window, posted.
    void PostMailStats(int32_t good, int32_t spam);
    // Adds to the session's mail counts, posted together by FlushMailCounts
    // (each post costs the main thread a write of the counters).
    void CountMail(int32_t good, int32_t spam) {
        good_ += good;
        spam_ += spam;
    }
    void FlushMailCounts();
    // Any program message to the window, posted.
    void PostToWindow(const platform::messages::TMessage& message);
    // Runs task on the main thread later; the session does not wait for it.
    void Post(const platform::messages::Task& task) {
        if (dispatcher_) dispatcher_->post(task);
    }
    // Delivers a record the stop cancelled, on the main thread after the session.
    void DeliverProgressNow(const TProgressRecord& record) const;

  private:
    platform::messages::IDispatcher* dispatcher_;
    ISessionPort* port_;
    std::weak_ptr<INotifyWindow> window_;
    std::stop_source stop_;
    int32_t good_ = 0;
    int32_t spam_ = 0;
};

}  // namespace xqvListener
