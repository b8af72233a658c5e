// Accounts fetching at once: 8 listeners (8 accounts of the same private
// Dovecot), each client retrieving 10 ordinary messages (5 to 56 KB) in one
// whole session, every message scored through the program folder's scoring
// program by the resident daemon; beside one account alone doing the same, in
// the same run. Rounds alternate (one alone, all at once, ...), and the
// medians of each give the throughput ratio: messages a second with all the
// accounts at once over messages a second with one (aim: 5 on 8 cores).
//
// Usage: scoring_accounts_bench [accounts] [messages] [rounds]   (8 10 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ScoringBenchSupport.h"
#include "core/xqvEngine/ScoringDaemon.h"
#include "core/xqvOptions/xqvOptions.h"
#include "platform/messages/EventLoop.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using xqvOptions::TOptions;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The first clients listeners each fetch every message at once, while this
// thread serves the main loop; the seconds until the last session is over.
double FetchAtOnce(std::vector<std::unique_ptr<xqvListener::TListener>>& listeners, size_t clients,
                   const testsupport::Dovecot& dovecot, int count,
                   platform::messages::EventLoop& loop, TOptions& options) {
    const auto start = Clock::now();
    std::vector<std::future<double>> sessions;
    for (size_t i = 0; i < clients; ++i) {
        const int port = listeners[i]->LocalPort();
        sessions.push_back(std::async(std::launch::async, [port, &dovecot, count] {
            return benchsupport::FetchAll(port, dovecot, count, [](const std::string&) {});
        }));
    }
    for (auto& s : sessions) {
        while (s.wait_for(0ms) != std::future_status::ready) loop.waitAndProcess(2ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    while (options.GetSessionCount() > 0 || options.GetBusyCount() > 0) loop.waitAndProcess(2ms);
    loop.processPendingTasks();
    for (auto& s : sessions) s.get();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t accounts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    testsupport::TestEnv env;
    platform::messages::EventLoop loop;
    const std::string program = benchsupport::StageProgramFolder(env);
    TOptions options(program + "quillon");
    TOptions::SetDontScan(false);

    testsupport::Dovecot dovecot(env.Root());
    if (!dovecot.Running()) {
        std::fprintf(stderr, "dovecot: %s\n", dovecot.Error().c_str());
        return 1;
    }
    for (int i = 1; i <= count; ++i)
        dovecot.AddMessage(benchsupport::Message(i, 5 + (static_cast<size_t>(i) * 37) % 52));

    xqvEngine::TScoringDaemon daemon(program);
    if (!daemon.WaitUntilUp(180s)) {
        std::fprintf(stderr, "the scoring daemon did not come up\n");
        return 1;
    }
    std::vector<std::unique_ptr<xqvListener::TListener>> listeners;
    for (size_t i = 0; i < accounts; ++i) {
        xqvListener::TListenerSettings s;
        s.RemoteHost = "127.0.0.1";
        s.RemotePort = dovecot.Port();
        s.ProgramFolder = program;
        char uid[40];
        std::snprintf(uid, sizeof uid, "8F14E45F-CEA1-4A5B-9C3D-%012zX", i + 1);
        s.AccountUID = uid;
        s.Dispatcher = &loop;
        s.Port = &options.SessionPort();
        listeners.push_back(std::make_unique<xqvListener::TListener>(s));
    }
    // A first session warms the daemon's children and the caches.
    FetchAtOnce(listeners, accounts, dovecot, count, loop, options);

    std::vector<double> alone, together;
    for (int r = 0; r < rounds; ++r) {
        alone.push_back(FetchAtOnce(listeners, 1, dovecot, count, loop, options));
        together.push_back(FetchAtOnce(listeners, accounts, dovecot, count, loop, options));
        std::printf("round %d: one account %.2f s, %zu at once %.2f s\n", r + 1, alone.back(),
                    accounts, together.back());
    }
    const double one = count / Median(alone);
    const double all = static_cast<double>(count * accounts) / Median(together);
    std::printf("daemon children %s, %d cores usable\n",
                daemon.Arguments()[8].c_str() + std::string("--max-children=").size(),
                xqvEngine::UsableCores());
    std::printf("one account alone      %6.2f messages/s (median of %d)\n", one, rounds);
    std::printf("%zu accounts at once    %6.2f messages/s (median of %d)\n", accounts, all, rounds);
    std::printf("throughput ratio %.2f (aim 5)\n", all / one);
    std::printf("daemon starts: %d\n", daemon.Starts());
    return 0;
}
