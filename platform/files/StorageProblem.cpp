#include "platform/files/StorageProblem.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/log/ProgramLog.h"

namespace platform::files {

namespace {

struct TState {
    std::mutex Lock;
    std::set<std::string> Seen;
    std::vector<TStorageProblem> Reports;
    std::vector<TStorageProblem> Undelivered;
    TStorageProblemSink Sink;
};

TState& State() {
    static TState state;
    return state;
}

}  // namespace

void ReportStorageProblem(const std::string& path, const std::string& reason) {
    TState& state = State();
    TStorageProblem problem{path, reason};
    TStorageProblemSink sink;
    {
        std::lock_guard<std::mutex> hold(state.Lock);
        if (!state.Seen.insert(path).second) return;
        state.Reports.push_back(problem);
        if (state.Sink)
            sink = state.Sink;
        else
            state.Undelivered.push_back(problem);
    }
    platform::log::TellFailure("platform/files", path + ": " + reason);
    // The sink runs outside the lock: it may report again or install another sink.
    if (sink) sink(problem);
}

void SetStorageProblemSink(const TStorageProblemSink& sink) {
    TState& state = State();
    std::vector<TStorageProblem> pending;
    {
        std::lock_guard<std::mutex> hold(state.Lock);
        state.Sink = sink;
        if (sink) pending.swap(state.Undelivered);
    }
    for (const TStorageProblem& problem : pending) sink(problem);
}

std::vector<TStorageProblem> StorageProblems() {
    TState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    return state.Reports;
}

void ResetStorageProblems() {
    TState& state = State();
    std::lock_guard<std::mutex> hold(state.Lock);
    state.Seen.clear();
    state.Reports.clear();
    state.Undelivered.clear();
}

}  // namespace platform::files
