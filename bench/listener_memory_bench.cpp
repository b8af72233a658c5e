// Peak memory of the proxy while it serves one message made of a single very
// long body line (200 MB by default) through a whole client session: connect,
// log in, LIST, RETR, QUIT, against a private Dovecot. Measured twice, for the
// two roads of a message:
//   examined      a white-listed sender: fetched into a file, checked against
//                 the lists, stored in the delivery log, then delivered;
//   pass-through  over the scan limit: relayed as it comes.
// Peak memory is the process's VmHWM (reset before each session), printed
// beside the message size; the client in this process reads the line in
// pieces too, so what grows with the line would be the proxy's. Not a timed
// test: what matters is that the peak stays flat however long the line is.
//
// Then a session on a scripted server whose mailbox lists 5,000,000 messages
// (LIST, LIST again, UIDL, QUIT): the server makes its replies as it sends
// them and the client counts lines without keeping them, so what grows is the
// proxy's message table. The bench fails when that growth is over 128 MB.
//
// Usage: listener_memory_bench [MB] [listed messages]   (defaults 200 and 5000000)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ListenerBenchSupport.h"
#include "core/xqvListener/support/FakePop3Server.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/net/Connection.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using xqvOptions::TOptions;

// One whole session that retrieves message 1; the octets of the message
// received, counted as they come without keeping them (the client reads raw
// blocks, so that only the proxy's memory can grow with the line).
uint64_t Session(int port, const std::string& user, const std::string& password) {
    platform::net::StopEvent stop;
    auto conn = platform::net::Connection::Connect("127.0.0.1", port, 10s, &stop);
    // Reads up to and including end; the octets read.
    auto readUntil = [&](std::string_view end) {
        std::string tail;
        uint64_t octets = 0;
        char block[1 << 16];
        while (tail.size() < end.size() ||
               tail.compare(tail.size() - end.size(), end.size(), end)) {
            const size_t n = conn->ReadSome(block, sizeof block, 300s);
            octets += n;
            tail.append(block, n);
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        }
        return octets;
    };
    auto ask = [&](const std::string& line, std::string_view end = "\r\n") {
        conn->WriteAll(line + "\r\n", 10s);
        return readUntil(end);
    };
    readUntil("\r\n");
    ask("USER " + user);
    ask("PASS " + password);
    ask("LIST", "\r\n.\r\n");
    const uint64_t octets = ask("RETR 1", "\r\n.\r\n");
    ask("QUIT");
    return octets;
}

// The most the listing session may add to the process.
constexpr long kListingBoundKiB = 128 * 1024;

// Sends a multi-line reply of count lines, made one by one by line(i), in
// blocks: the server never holds the reply whole.
template <class F>
void SendMade(testsupport::FakePeer& p, uint32_t count, F line) {
    std::string block = "+OK\r\n";
    for (uint32_t i = 1; i <= count; ++i) {
        block += line(i);
        block += "\r\n";
        if (block.size() >= (1 << 16)) {
            p.Send(block);
            block.clear();
        }
    }
    p.Send(block + ".\r\n");
}

// A server whose mailbox lists count messages.
testsupport::FakePop3Server::Script LargeMailbox(uint32_t count) {
    return [count](testsupport::FakePeer& p) {
        p.SendLine("+OK ready");
        for (;;) {
            const std::string line = p.ReadLine();
            if (line == "LIST") {
                SendMade(p, count, [](uint32_t i) {
                    return std::to_string(i) + " " + std::to_string(1000 + i % 9000);
                });
            } else if (line == "UIDL") {
                char uid[24];
                SendMade(p, count, [&](uint32_t i) {
                    std::snprintf(uid, sizeof uid, "%08x%08x", i, i * 2654435761u);
                    return std::to_string(i) + " " + uid;
                });
            } else if (line == "QUIT") {
                p.SendLine("+OK bye");
                return;
            } else {
                p.SendLine("-ERR");
            }
        }
    };
}

// LIST, LIST, UIDL and QUIT through the proxy, each multi-line reply's lines
// counted as they come and not kept; the lines of the three listings.
uint64_t ListingSession(int port) {
    platform::net::StopEvent stop;
    auto conn = platform::net::Connection::Connect("127.0.0.1", port, 10s, &stop);
    char block[1 << 16];
    std::string tail;
    // Reads up to and including end; the line ends read.
    auto readUntil = [&](std::string_view end) {
        uint64_t lines = 0;
        for (;;) {
            const size_t n = conn->ReadSome(block, sizeof block, 300s);
            const std::string_view got(block, n);
            for (size_t at = got.find('\n'); at != std::string_view::npos;
                 at = got.find('\n', at + 1)) {
                ++lines;
            }
            tail.append(got);
            if (tail.size() >= end.size() &&
                tail.compare(tail.size() - end.size(), end.size(), end) == 0) {
                tail.clear();
                return lines;
            }
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        }
    };
    auto ask = [&](const std::string& line, std::string_view end = "\r\n") {
        conn->WriteAll(line + "\r\n", 10s);
        return readUntil(end);
    };
    readUntil("\r\n");
    uint64_t lines = 0;
    for (const char* command : {"LIST", "LIST", "UIDL"}) {
        // Less the status line and the final dot.
        lines += ask(command, "\r\n.\r\n") - 2;
    }
    ask("QUIT");
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const auto listed =
        static_cast<uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000000);
    testsupport::TestEnv env;
    platform::messages::EventLoop loop;
    TOptions options(env.Path("program/quillon"));
    options.GetWhiteList().AddAddress("friend@example.org");

    testsupport::Dovecot dovecot(env.Root());
    if (!dovecot.Running()) {
        std::fprintf(stderr, "dovecot: %s\n", dovecot.Error().c_str());
        return 1;
    }
    uint64_t size = 0;
    {
        std::string message =
            "From: Friend <friend@example.org>\r\n"
            "To: alice@example.org\r\n"
            "Subject: one long line\r\n"
            "\r\n";
        message.append(megabytes * 1000 * 1000, 'Q');
        message += "\r\n";
        size = message.size();
        dovecot.AddMessage(message);
    }

    std::printf("message of %llu octets, its body one line of %llu MB\n",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(megabytes));
    for (const bool examined : {true, false}) {
        TOptions::SetDontScan(!examined);
        TOptions::SetMaxSize(64);
        auto listener = benchsupport::StartListener(dovecot.Port(), env, loop, options);
        benchsupport::ResetPeak();
        const long before = benchsupport::PeakKiB();
        const uint64_t octets = benchsupport::WhilePumping(loop, options, [&] {
            return Session(listener->LocalPort(), dovecot.User(), dovecot.Password());
        });
        const long peak = benchsupport::PeakKiB();
        listener.reset();
        if (octets < megabytes * 1000 * 1000) {
            std::fprintf(stderr, "only %llu octets came\n",
                         static_cast<unsigned long long>(octets));
            return 1;
        }
        std::printf(
            "%-12s  peak memory %7ld KiB  (%+ld KiB over the idle process), message %llu KiB\n",
            examined ? "examined" : "pass-through", peak, peak - before,
            static_cast<unsigned long long>(size / 1024));
    }

    testsupport::FakePop3Server mailbox(LargeMailbox(listed));
    auto listener = benchsupport::StartListener(mailbox.Port(), env, loop, options);
    benchsupport::ResetPeak();
    const long before = benchsupport::PeakKiB();
    const uint64_t lines = benchsupport::WhilePumping(
        loop, options, [&] { return ListingSession(listener->LocalPort()); });
    const long growth = benchsupport::PeakKiB() - before;
    listener.reset();
    std::printf(
        "listing of %u messages (LIST, LIST, UIDL)  peak memory %+ld KiB over the idle "
        "process, %.1f bytes a message (bound %ld KiB)\n",
        listed, growth, listed ? growth * 1024.0 / listed : 0.0, kListingBoundKiB);
    if (lines != 3ull * listed) {
        std::fprintf(stderr, "listing: %llu lines came, not %llu\n",
                     static_cast<unsigned long long>(lines), 3ull * listed);
        return 1;
    }
    if (growth > kListingBoundKiB) {
        std::fprintf(stderr, "listing: the proxy grew by %ld KiB, over the bound of %ld KiB\n",
                     growth, kListingBoundKiB);
        return 1;
    }
    return 0;
}
