// Whole client sessions that retrieve many small messages, every one kept in
// the delivery log, through the listener beside the same sessions straight
// from the same private Dovecot, in one run: 300 and then 1,000 messages,
// connect to the QUIT reply (aim: within 1.5x of direct). Then the client
// connects again right after its QUIT reply and waits for the greeting,
// which must not wait for the session's storing (aim: within 0.1 s).
//
// Then what storing costs beside a folder that has grown, through listeners
// on ports of stores of their own, in turns: the RETR of a black-listed spam
// after LIST (stored in the quarantine, the replacement sent) beside a
// quarantine of 1,000 and of 50,000 rows, and a one-message session of good
// mail up to its end (the delivery log's row added) beside a delivery log of
// 1,000 and of 50,000 rows (aim: 50,000 within 1.2x of 1,000).
//
// Usage: session_storage_bench [rounds]   (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GrownFolder.h"
#include "ListenerBenchSupport.h"
#include "core/xqvListener/support/TestSessionPort.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/clock/LocalClock.h"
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

// --- Beside a grown folder.

constexpr const char* kSpammer = "spammer@example.net";

std::string BlacklistedSpam() {
    std::string m = "From: Spammer <" + std::string(kSpammer) +
                    ">\r\nTo: alice@example.org\r\nSubject: buy now\r\n\r\n";
    for (int i = 0; i < 30; ++i)
        m += "An offer you cannot refuse, line " + std::to_string(i) + "\r\n";
    return m;
}

// The listener tests' port over stores of their own in dataFolder, whose
// quarantine and delivery log were written with that many rows first.
std::unique_ptr<testsupport::TTestSessionPort> GrownPort(const std::string& dataFolder,
                                                         size_t quarantineRows,
                                                         size_t deliveryLogRows) {
    const xqvXMLStorage::TDateTime now{platform::clock::LocalNowDays()};
    benchsupport::WriteGrownFolder(dataFolder + "/FLQNDF/FLQNQF", quarantineRows, now);
    benchsupport::WriteGrownFolder(dataFolder + "/FLQNDF/FLQNDLF", deliveryLogRows, now);
    auto port = std::make_unique<testsupport::TTestSessionPort>(dataFolder);
    port->GetBlackList().AddAddress(kSpammer);
    port->GetWhiteList().AddAddress("friend@example.org");
    return port;
}

struct TGrown {
    std::unique_ptr<testsupport::TTestSessionPort> Port;
    std::unique_ptr<xqvListener::TListener> Listener;
    std::vector<double> SpamMs, SessionMs;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The number of the mailbox's black-listed spam, asked of the server itself.
int SpamNumber(int port, const std::string& user, const std::string& password) {
    benchsupport::TClientSession session(port, user, password);
    int spam = 0;
    for (int n = 1; n <= 2; ++n) {
        session.Ask("TOP " + std::to_string(n) + " 0", 10s);
        for (std::string line; (line = session.Read(10s, true)) != ".";)
            if (line.find(kSpammer) != std::string::npos && line.starts_with("From:")) spam = n;
    }
    session.Ask("QUIT", 10s);
    return spam;
}

// Through grown's listener: a session that retrieves the spam, its RETR
// timed to the end of the reply; then a session that retrieves the good
// message, timed from its connect to the session's end.
void GrownRound(platform::messages::EventLoop& loop, TGrown& grown, int spam,
                const testsupport::Dovecot& server) {
    testsupport::TTestSessionPort& port = *grown.Port;
    const auto sessionRuns = [&port] {
        return port.GetSessionCount() > 0 || port.GetBusyCount() > 0;
    };
    const int listenerPort = grown.Listener->LocalPort();
    auto retrieve = [&](int number) {
        benchsupport::TClientSession session(listenerPort, server.User(), server.Password());
        // A client lists first: the RETR is the message's alone.
        session.Ask("LIST", 60s);
        while (session.Read(10s) != ".") {
        }
        const auto start = Clock::now();
        const bool ok = session.Ask("RETR " + std::to_string(number), 60s).starts_with("+OK");
        while (ok && session.Read(60s, true) != ".") {
        }
        const double ms = Seconds(start) * 1000;
        session.Ask("QUIT", 60s);
        return ok ? ms : -1;
    };
    const size_t quarantined = port.GetQuarantine().Count();
    const double spamMs =
        benchsupport::WhilePumping(loop, sessionRuns, [&] { return retrieve(spam); });
    if (spamMs < 0 || port.GetQuarantine().Count() != quarantined + 1) {
        std::fprintf(stderr, "the spam was not quarantined\n");
        std::exit(1);
    }
    grown.SpamMs.push_back(spamMs);
    const size_t logged = port.GetDeliveryLog().Count();
    const auto start = Clock::now();
    benchsupport::WhilePumping(loop, sessionRuns, [&] { return retrieve(3 - spam); });
    grown.SessionMs.push_back(Seconds(start) * 1000);
    if (port.GetDeliveryLog().Count() != logged + 1) {
        std::fprintf(stderr, "the good message was not logged\n");
        std::exit(1);
    }
}

void BesideGrownFolders(const testsupport::TestEnv& env, platform::messages::EventLoop& loop,
                        int rounds) {
    std::filesystem::create_directories(env.Path("grown"));
    testsupport::Dovecot server(env.Path("grown"));
    if (!server.Running()) {
        std::fprintf(stderr, "dovecot: %s\n", server.Error().c_str());
        std::exit(1);
    }
    server.AddMessage(BlacklistedSpam());
    server.AddMessage(SmallMessage(0));
    const int spam = SpamNumber(server.Port(), server.User(), server.Password());
    if (spam == 0) {
        std::fprintf(stderr, "the spam is not in the mailbox\n");
        std::exit(1);
    }
    constexpr size_t kFew = 1000, kMany = 50000;
    // Both big folders beside a small one of the other kind, so that each
    // comparison has one size that differs.
    TGrown small{GrownPort(env.Path("grown/small"), kFew, kFew), nullptr, {}, {}};
    TGrown bigQuarantine{GrownPort(env.Path("grown/quarantine"), kMany, kFew), nullptr, {}, {}};
    TGrown bigLog{GrownPort(env.Path("grown/log"), kFew, kMany), nullptr, {}, {}};
    for (TGrown* g : {&small, &bigQuarantine, &bigLog})
        g->Listener = benchsupport::StartListener(server.Port(), env, loop, *g->Port);
    for (int i = 0; i < rounds; ++i) {
        // Turn about, so that neither size always goes first.
        if (i % 2 == 0) {
            GrownRound(loop, small, spam, server);
            GrownRound(loop, bigQuarantine, spam, server);
            GrownRound(loop, bigLog, spam, server);
        } else {
            GrownRound(loop, bigLog, spam, server);
            GrownRound(loop, bigQuarantine, spam, server);
            GrownRound(loop, small, spam, server);
        }
    }
    const double spamFew = Median(small.SpamMs), spamMany = Median(bigQuarantine.SpamMs);
    const double logFew = Median(small.SessionMs), logMany = Median(bigLog.SessionMs);
    std::printf("beside a grown folder, median of %d\n", rounds);
    std::printf("  black-listed spam's RETR, quarantine of %6zu rows %8.2f ms\n", kFew, spamFew);
    std::printf("  black-listed spam's RETR, quarantine of %6zu rows %8.2f ms\n", kMany, spamMany);
    std::printf("  quarantine %zu / %zu rows %.2f (aim 1.2)\n", kMany, kFew, spamMany / spamFew);
    std::printf("  one-message session, delivery log of %6zu rows    %8.2f ms\n", kFew, logFew);
    std::printf("  one-message session, delivery log of %6zu rows    %8.2f ms\n", kMany, logMany);
    std::printf("  delivery log %zu / %zu rows %.2f (aim 1.2)\n", kMany, kFew, logMany / logFew);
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
    BesideGrownFolders(env, loop, std::max(15, rounds * 5));
    return 0;
}
