// Whole client sessions that retrieve many small messages, every one kept in
// the delivery log, through the listener beside the same sessions straight
// from the same private Dovecot, in one run: 300 and then 1,000 messages,
// connect to the QUIT reply (aim: within 1.5x of direct). Then the client
// connects again right after its QUIT reply and waits for the greeting,
// which must not wait for the session's storing (aim: within 0.1 s).
//
// Usage: session_storage_bench [rounds]   (default 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ListenerBenchSupport.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/messages/EventLoop.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using xqvOptions::TOptions;

std::string SmallMessage(int n) {
    std::string m = "From: Friend <friend@example.org>\r\nTo: alice@example.org\r\nSubject: note " +
                    std::to_string(n) + "\r\n\r\n";
    for (int i = 0; i < 30; ++i)
        m += "A short line of a small message, line " + std::to_string(i) + "\r\n";
    return m;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct TTimes {
    double Session = 0;    // connect to the QUIT reply
    double Reconnect = 0;  // the QUIT reply to the next greeting
    int Retrieved = 0;
};

// A session that retrieves every listed message, then a second connection
// right after the QUIT reply, timed to its greeting.
TTimes Session(int port, const std::string& user, const std::string& password) {
    TTimes t;
    const auto start = Clock::now();
    {
        benchsupport::TClientSession session(port, user, password);
        int count = 0;
        session.Ask("LIST", 60s);
        while (session.Read(10s) != ".") ++count;
        for (int i = 1; i <= count; ++i) {
            if (!session.Ask("RETR " + std::to_string(i), 60s).starts_with("+OK")) break;
            while (session.Read(60s, true) != ".") {
            }
            ++t.Retrieved;
        }
        session.Ask("QUIT", 60s);
    }
    t.Session = Seconds(start);
    const auto quit = Clock::now();
    platform::net::StopEvent stop;
    auto again = platform::net::Connection::Connect("127.0.0.1", port, 10s, &stop);
    platform::net::LineReader reader(*again);
    reader.ReadLine(120s, platform::net::kMaxCommandLine);
    t.Reconnect = Seconds(quit);
    reader.WriteLine("QUIT", 10s);
    reader.ReadLine(60s, platform::net::kMaxCommandLine);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    testsupport::TestEnv env;
    platform::messages::EventLoop loop;
    TOptions options(env.Path("program/quillon"));
    // White-listed and every message kept in the delivery log: the storing
    // path, not the scoring.
    options.GetWhiteList().AddAddress("friend@example.org");
    TOptions::SetDontScan(false);
    TOptions::SetDontStore(false);

    testsupport::Dovecot dovecot(env.Root());
    if (!dovecot.Running()) {
        std::fprintf(stderr, "dovecot: %s\n", dovecot.Error().c_str());
        return 1;
    }
    auto listener = benchsupport::StartListener(dovecot.Port(), env, loop, options);

    int added = 0;
    for (const int messages : {300, 1000}) {
        while (added < messages) dovecot.AddMessage(SmallMessage(++added));
        auto best = [&](int port, const char* what) {
            TTimes fastest{1e9, 1e9, 0};
            for (int i = 0; i < rounds; ++i) {
                const TTimes t = benchsupport::WhilePumping(loop, options, [&] {
                    return Session(port, dovecot.User(), dovecot.Password());
                });
                if (t.Retrieved != messages) {
                    std::fprintf(stderr, "%s: %d of %d messages came\n", what, t.Retrieved,
                                 messages);
                    std::exit(1);
                }
                fastest.Session = std::min(fastest.Session, t.Session);
                fastest.Reconnect = std::min(fastest.Reconnect, t.Reconnect);
            }
            return fastest;
        };
        const size_t rowsBefore = options.GetDeliveryLog().Count();
        const TTimes direct = best(dovecot.Port(), "direct");
        const TTimes proxy = best(listener->LocalPort(), "through the listener");
        const size_t stored = options.GetDeliveryLog().Count() - rowsBefore;
        if (stored != static_cast<size_t>(messages) * rounds) {
            std::fprintf(stderr, "%zu rows stored for %d messages\n", stored, messages * rounds);
            return 1;
        }
        std::printf("%4d small messages, each stored, whole session, best of %d\n", messages,
                    rounds);
        std::printf("  direct                %8.3f s, greeted again after %.3f s\n", direct.Session,
                    direct.Reconnect);
        std::printf("  through the listener  %8.3f s, greeted again after %.3f s\n", proxy.Session,
                    proxy.Reconnect);
        std::printf("  session ratio to direct %.2f (aim 1.5), reconnect %.3f s (aim 0.1)\n",
                    proxy.Session / direct.Session, proxy.Reconnect);
    }
    std::printf("delivery log rows at the end: %zu\n", options.GetDeliveryLog().Count());
    return 0;
}
