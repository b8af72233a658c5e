// The main-thread dispatcher on the Qt event loop: tasks posted or invoked from
// any thread run on the thread that created the dispatcher (the GUI thread), as
// queued events, so they also run inside nested loops (modal dialogs).
//
// Threads: created and destroyed on the GUI thread; post() and invoke() from
// any thread. Destroying it (or Shutdown()) drops queued tasks and releases
// every waiting invoke() with Closed.
#pragma once

#include <QObject>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/messages/Dispatcher.h"

namespace QtAdapter {

class TQtDispatcher final : public QObject, public platform::messages::IDispatcher {
    Q_OBJECT
  public:
    explicit TQtDispatcher(QObject* parent = nullptr);
    ~TQtDispatcher() override;

    void post(platform::messages::Task task) override;
    platform::messages::TInvokeResult invoke(platform::messages::Task task,
                                             std::stop_token stop = {}) override;
    bool isDispatcherThread() const override;

    void Shutdown();

    struct Call;

  private:
    const std::thread::id thread_;
    std::mutex mutex_;  // guards closed_ and calls_
    bool closed_ = false;
    std::vector<std::shared_ptr<Call>> calls_;  // invokes not yet finished
};

}  // namespace QtAdapter
