// A large message fetched through the listener beside the same message fetched
// directly from the same private Dovecot, in one run, each a whole client
// session (connect to the QUIT reply):
//   pass-through  over the scan limit and the delivery log's limit: relayed
//                 in blocks as it comes (aim: within 1.2x of direct);
//   stored        a white-listed sender with the delivery log's limit off:
//                 fetched into a file, checked against the lists, delivered,
//                 then enciphered into the delivery log; beside direct plus
//                 enciphering the message alone (aim: within 1.3x).
// Then the proxy's peak memory while it serves a 20 MiB and a 100 MiB
// message, which must not grow with the size of the message. Last, a whole session that
// lists a mailbox of 200,000 messages (LIST and UIDL) from a scripted server,
// through the proxy beside directly, which must stay within a small factor.
// And a session that asks for the header of each of 200 messages (TOP n 0,
// a client's preview): each reply is fetched whole before it goes out, as it
// may turn out to hold the whole message; beside directly.
//
// Usage: listener_bench [MiB] [rounds]   (defaults 20 and 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "ListenerBenchSupport.h"
#include "core/xqvListener/support/FakePop3Server.h"
#include "core/xqvListener/xqvListener.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/messages/EventLoop.h"
#include "platform/net/Connection.h"
#include "platform/net/LineReader.h"
#include "shared/xqvUtils/Cipher.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using xqvOptions::TOptions;

std::string Message(size_t mebibytes) {
    std::string m =
        "From: Friend <friend@example.org>\r\n"
        "To: alice@example.org\r\n"
        "Subject: a large attachment\r\n"
        "\r\n";
    const std::string line(76, 'Q');
    while (m.size() < mebibytes << 20) m += line + "\r\n";
    return m;
}

// One POP3 session that retrieves message 1 and counts its octets without
// keeping them; the seconds from connect to the QUIT reply.
double Retrieve(int port, const std::string& user, const std::string& password, size_t& octets) {
    const auto start = Clock::now();
    benchsupport::TClientSession session(port, user, password);
    session.Ask("LIST", 60s);
    while (session.Read(10s) != ".") {
    }
    const std::string status = session.Ask("RETR 1", 60s);
    octets = 0;
    if (status.starts_with("+OK")) {
        for (;;) {
            const std::string l = session.Read(60s, true);
            if (l == ".") break;
            octets += l.size() + 2;
        }
    }
    session.Ask("QUIT", 60s);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using benchsupport::PeakKiB;
using benchsupport::ResetPeak;

constexpr int kListed = 200000;

// A server with a large mailbox that answers CAPA, LIST, UIDL and QUIT.
void LargeMailbox(testsupport::FakePeer& p) {
    std::string list = "+OK\r\n", uidl = "+OK\r\n";
    for (int i = 1; i <= kListed; ++i) {
        list += std::to_string(i) + " " + std::to_string(1000 + i % 5000) + "\r\n";
        uidl += std::to_string(i) + " uid" + std::to_string(i) + "\r\n";
    }
    list += ".\r\n";
    uidl += ".\r\n";
    p.SendLine("+OK ready");
    for (;;) {
        const std::string line = p.ReadLine();
        if (line == "LIST") {
            p.Send(list);
        } else if (line == "UIDL") {
            p.Send(uidl);
        } else if (line == "QUIT") {
            p.SendLine("+OK bye");
            return;
        } else {
            p.SendLine("-ERR");
        }
    }
}

// One whole session, connect to the QUIT reply: LIST and UIDL; the seconds it took.
double ListSession(int port) {
    const auto start = Clock::now();
    platform::net::StopEvent stop;
    auto conn = platform::net::Connection::Connect("127.0.0.1", port, 10s, &stop);
    platform::net::LineReader r(*conn);
    r.ReadLine(60s, platform::net::kMaxCommandLine);
    int lines = 0;
    for (const char* command : {"LIST", "UIDL"}) {
        r.WriteLine(command, 10s);
        r.ReadLine(60s, platform::net::kMaxCommandLine);
        while (r.ReadLine(60s, platform::net::kMaxCommandLine) != ".") ++lines;
    }
    r.WriteLine("QUIT", 10s);
    r.ReadLine(60s, platform::net::kMaxCommandLine);
    if (lines != 2 * kListed) {
        std::fprintf(stderr, "listing: %d lines came\n", lines);
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kPreviewed = 200;

// One whole session, connect to the QUIT reply: TOP n 0 of each message; the seconds it took.
double PreviewSession(int port, const std::string& user, const std::string& password) {
    const auto start = Clock::now();
    benchsupport::TClientSession session(port, user, password);
    for (int n = 1; n <= kPreviewed; ++n) {
        if (!session.Ask("TOP " + std::to_string(n) + " 0", 60s).starts_with("+OK")) {
            std::fprintf(stderr, "preview: TOP %d refused\n", n);
            std::exit(1);
        }
        while (session.Read(60s) != ".") {
        }
    }
    session.Ask("QUIT", 60s);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    testsupport::TestEnv env;
    platform::messages::EventLoop loop;
    TOptions options(env.Path("program/quillon"));
    if (std::getenv("QUILLON_BENCH_LOG")) TOptions::SetLogSessions(true);
    options.GetWhiteList().AddAddress("friend@example.org");

    testsupport::Dovecot dovecot(env.Root());
    if (!dovecot.Running()) {
        std::fprintf(stderr, "dovecot: %s\n", dovecot.Error().c_str());
        return 1;
    }

    auto listen = [&] { return benchsupport::StartListener(dovecot.Port(), env, loop, options); };
    auto pumping = [&](int port, size_t& octets) {
        return benchsupport::WhilePumping(loop, options, [&] {
            return Retrieve(port, dovecot.User(), dovecot.Password(), octets);
        });
    };
    auto best = [&](int port, const char* what) {
        double fastest = 1e9;
        for (int i = 0; i < rounds; ++i) {
            size_t octets = 0;
            fastest = std::min(fastest, pumping(port, octets));
            if (octets < mebibytes << 20) {
                std::fprintf(stderr, "%s: only %zu octets came\n", what, octets);
                std::exit(1);
            }
        }
        return fastest;
    };

    dovecot.AddMessage(Message(mebibytes));
    const double direct = best(dovecot.Port(), "direct");

    // Enciphering the message alone, as the delivery log stores it.
    const std::string plain = env.Path("plain.eml");
    testsupport::WriteFile(plain, Message(mebibytes));
    double cipher = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        xqvUtils::CipherCopy(plain, env.Path("ciphered.eml"), true, xqvUtils::CipherKeyText());
        cipher = std::min(cipher, std::chrono::duration<double>(Clock::now() - start).count());
    }

    TOptions::SetDontScan(true);
    TOptions::SetMaxSize(64);
    auto listener = listen();
    const double passThrough = best(listener->LocalPort(), "pass-through");
    listener.reset();

    TOptions::SetDontScan(false);
    TOptions::SetDontStore(false);
    listener = listen();
    const double stored = best(listener->LocalPort(), "stored");
    listener.reset();
    TOptions::SetDontStore(true);

    std::printf("%zu MiB message, whole sessions, best of %d\n", mebibytes, rounds);
    std::printf("direct                 %8.3f s\n", direct);
    std::printf("enciphering alone      %8.3f s\n", cipher);
    std::printf("pass-through           %8.3f s  ratio to direct %.2f (aim 1.2)\n", passThrough,
                passThrough / direct);
    std::printf("white-listed, stored   %8.3f s  ratio to direct + enciphering %.2f (aim 1.3)\n",
                stored, stored / (direct + cipher));

    // Peak memory of the whole process while the proxy serves one message;
    // the client counts octets without keeping them.
    for (const bool examined : {false, true}) {
        TOptions::SetDontScan(!examined);
        TOptions::SetMaxSize(examined ? 200 * 1024 : 64);
        for (size_t size : {size_t{20}, size_t{100}}) {
            const std::string folder =
                env.Path("peak" + std::to_string(size) + (examined ? "e" : "p"));
            std::filesystem::create_directories(folder);
            testsupport::Dovecot fresh(folder);
            if (!fresh.Running()) {
                std::fprintf(stderr, "dovecot: %s\n", fresh.Error().c_str());
                return 1;
            }
            fresh.AddMessage(Message(size));
            auto l = benchsupport::StartListener(fresh.Port(), env, loop, options);
            ResetPeak();
            const long before = PeakKiB();
            size_t octets = 0;
            benchsupport::WhilePumping(loop, options, [&] {
                return Retrieve(l->LocalPort(), fresh.User(), fresh.Password(), octets);
            });
            std::printf(
                "peak memory, %3zu MiB message %s: %ld KiB (%+ld KiB over the idle "
                "process)\n",
                size, examined ? "examined" : "passed through", PeakKiB(), PeakKiB() - before);
        }
    }

    // The listing of a large mailbox, whole sessions, best of the rounds.
    testsupport::FakePop3Server mailbox(LargeMailbox);
    auto lister = benchsupport::StartListener(mailbox.Port(), env, loop, options);
    double listDirect = 1e9, listProxy = 1e9;
    for (int i = 0; i < rounds; ++i) {
        listDirect = std::min(listDirect, ListSession(mailbox.Port()));
        listProxy = std::min(listProxy, benchsupport::WhilePumping(loop, options, [&] {
                                 return ListSession(lister->LocalPort());
                             }));
    }
    std::printf(
        "listing %d messages (LIST and UIDL), whole session: direct %.3f s, proxy %.3f s, "
        "ratio %.2f\n",
        kListed, listDirect, listProxy, listProxy / listDirect);

    // Header previews of a mailbox of small messages, whole sessions.
    const std::string previewFolder = env.Path("previews");
    std::filesystem::create_directories(previewFolder);
    testsupport::Dovecot previews(previewFolder);
    if (!previews.Running()) {
        std::fprintf(stderr, "dovecot: %s\n", previews.Error().c_str());
        return 1;
    }
    for (int i = 0; i < kPreviewed; ++i) {
        previews.AddMessage(
            "From: Friend <friend@example.org>\r\nTo: alice@example.org\r\n"
            "Subject: note " +
            std::to_string(i) + "\r\n\r\n" + std::string(2000, 'x') + "\r\n");
    }
    auto previewer = benchsupport::StartListener(previews.Port(), env, loop, options);
    double previewDirect = 1e9, previewProxy = 1e9;
    for (int i = 0; i < rounds; ++i) {
        previewDirect = std::min(
            previewDirect, PreviewSession(previews.Port(), previews.User(), previews.Password()));
        previewProxy = std::min(previewProxy, benchsupport::WhilePumping(loop, options, [&] {
                                    return PreviewSession(previewer->LocalPort(), previews.User(),
                                                          previews.Password());
                                }));
    }
    std::printf(
        "headers of %d messages (TOP n 0), whole session: direct %.3f s, proxy %.3f s, "
        "ratio %.2f\n",
        kPreviewed, previewDirect, previewProxy, previewProxy / previewDirect);
    return 0;
}
