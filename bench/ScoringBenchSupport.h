// What the scoring benchmarks share: ordinary messages, a program folder of
// the staged scoring program and rules, and a whole client session that
// retrieves every message.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ListenerBenchSupport.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"

namespace benchsupport {

// The program folder (ending in '/') in env: the staged scoring program and
// a copy of the staged rules.
inline std::string StageProgramFolder(const testsupport::TestEnv& env) {
    namespace fs = std::filesystem;
    const std::string stage = std::string(QUILLON_BINARY_DIR) + "/stage/";
    std::string program = env.Path("program") + "/";
    fs::create_directories(program);
    fs::create_symlink(fs::read_symlink(stage + "spamassassin"), program + "spamassassin");
    fs::copy(stage + "rules", program + "rules", fs::copy_options::recursive);
    // Run as root, the daemon scores as nobody, who must reach the rules.
    fs::permissions(env.Root(), fs::perms::others_exec, fs::perm_options::add);
    return program;
}

// An ordinary message of about kilobytes KB: plain prose, varied words.
inline std::string Message(int n, size_t kilobytes) {
    static const char* const words[] = {"meeting", "report",   "quarter", "budget",  "draft",
                                        "review",  "schedule", "project", "numbers", "team",
                                        "office",  "customer", "thanks",  "update",  "plan"};
    std::string m = "Message-ID: <bench" + std::to_string(n) +
                    "@mail.example.org>\r\n"
                    "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n"
                    "From: Colleague " +
                    std::to_string(n) + " <colleague" + std::to_string(n) +
                    "@example.org>\r\n"
                    "To: alice@example.org\r\n"
                    "Subject: notes on item " +
                    std::to_string(n) +
                    "\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    unsigned seed = static_cast<unsigned>(n) * 2654435761u;
    std::string line;
    while (m.size() < kilobytes * 1024) {
        seed = seed * 1103515245u + 12345u;
        line += words[(seed >> 16) % 15];
        line += ' ';
        if (line.size() > 68) {
            m += line + "\r\n";
            line.clear();
        }
    }
    return m + "\r\n";
}

// One whole session retrieving every message; each message's text goes to
// perMessage. The seconds from connect to the QUIT reply.
template <class F>
inline double FetchAll(int port, const testsupport::Dovecot& dovecot, int count, F perMessage) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    const auto start = Clock::now();
    benchsupport::TClientSession session(port, dovecot.User(), dovecot.Password());
    for (int i = 1; i <= count; ++i) {
        if (!session.Ask("RETR " + std::to_string(i)).starts_with("+OK")) {
            std::fprintf(stderr, "RETR %d refused\n", i);
            std::exit(1);
        }
        std::string text;
        for (;;) {
            std::string l = session.Read(300s, true);
            if (l == ".") break;
            if (l.starts_with('.')) l.erase(0, 1);
            text += l + "\r\n";
        }
        perMessage(text);
    }
    session.Ask("QUIT");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace benchsupport
