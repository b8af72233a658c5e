#include "core/Quillon/StorageNotice.h"

#include <mutex>

#include "core/xqvPrompt/Prompt.h"

namespace Quillon {

using platform::files::TStorageProblem;

struct TStorageNotice::TState {
    std::mutex Lock;
    platform::messages::IDispatcher* Dispatcher = nullptr;  // none once the notice is gone
    std::vector<TStorageProblem> Pending;
    bool Posted = false;  // a task that will show Pending is queued
};

namespace {

void ShowPending(const std::shared_ptr<TStorageNotice::TState>& state) {
    std::vector<TStorageProblem> problems;
    {
        std::lock_guard<std::mutex> hold(state->Lock);
        state->Posted = false;
        if (!state->Dispatcher) return;
        problems.swap(state->Pending);
    }
    if (problems.empty()) return;
    xqvPrompt::ShowPrompt(TStorageNotice::NoticeText(problems), xqvPrompt::TPromptKind::Warning);
}

}  // namespace

TStorageNotice::TStorageNotice(platform::messages::IDispatcher& dispatcher)
    : state_(std::make_shared<TState>()) {
    state_->Dispatcher = &dispatcher;
    std::weak_ptr<TState> weak = state_;
    platform::files::SetStorageProblemSink([weak](const TStorageProblem& problem) {
        std::shared_ptr<TState> state = weak.lock();
        if (!state) return;
        platform::messages::IDispatcher* dispatcher = nullptr;
        {
            std::lock_guard<std::mutex> hold(state->Lock);
            if (!state->Dispatcher) return;
            state->Pending.push_back(problem);
            if (!state->Posted) dispatcher = state->Dispatcher;
            state->Posted = true;
        }
        // One task shows everything that came in until it runs.
        if (dispatcher) dispatcher->post([state] { ShowPending(state); });
    });
}

TStorageNotice::~TStorageNotice() {
    platform::files::SetStorageProblemSink({});
    std::lock_guard<std::mutex> hold(state_->Lock);
    state_->Dispatcher = nullptr;
}

std::string TStorageNotice::NoticeText(const std::vector<TStorageProblem>& problems) {
    std::string text = problems.size() == 1 ? "Quillon cannot use this file or folder as it should:"
                                            : "Quillon cannot use these files or folders as it "
                                              "should:";
    text += "\r\n";
    // Each reason says what it costs; the path says where to put it right.
    for (const TStorageProblem& p : problems) text += "\r\n" + p.Path + ": " + p.Reason;
    return text;
}

}  // namespace Quillon
