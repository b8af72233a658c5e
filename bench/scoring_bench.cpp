// A mailbox of 100 ordinary messages (5 to 56 KB) fetched in one whole client
// session (connect to the QUIT reply) through the listener, every message
// scored by the program folder's scoring program and so by the resident
// daemon, beside the same fetch straight from the same private Dovecot plus
// spamc asking the same daemon for each message (aim: within 1.3x). Then the
// daemon's memory after those messages.
//
// Usage: scoring_bench [messages]   (default 100)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScoringBenchSupport.h"
#include "core/xqvEngine/ScoringDaemon.h"
#include "core/xqvOptions/xqvOptions.h"
#include "platform/messages/EventLoop.h"
#include "platform/net/Connection.h"
#include "platform/net/LineReader.h"
#include "platform/process/Process.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using xqvOptions::TOptions;

// The resident memory of the daemon: the process started with its socket and
// the children it forked.
void DaemonMemory(const std::string& socket) {
    auto field = [](const fs::path& proc, const char* name) {
        std::ifstream status(proc / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
        }
        return -1L;
    };
    long parent = -1;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
        std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (args.find("--socketpath=" + socket) != std::string::npos)
            parent = field(entry.path(), "Pid:");
    }
    long total = 0, processes = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const long pid = field(entry.path(), "Pid:");
        if (pid < 0 || (pid != parent && field(entry.path(), "PPid:") != parent)) continue;
        total += field(entry.path(), "VmRSS:");
        ++processes;
    }
    std::printf("scoring daemon: %ld processes, %ld KiB resident together\n", processes, total);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    testsupport::TestEnv env;
    platform::messages::EventLoop loop;
    // The program folder: the staged scoring program and rules.
    const std::string program = benchsupport::StageProgramFolder(env);
    TOptions options(program + "quillon");
    TOptions::SetDontScan(false);

    testsupport::Dovecot dovecot(env.Root());
    if (!dovecot.Running()) {
        std::fprintf(stderr, "dovecot: %s\n", dovecot.Error().c_str());
        return 1;
    }
    size_t bytes = 0;
    for (int i = 1; i <= count; ++i) {
        const std::string m = benchsupport::Message(i, 5 + (static_cast<size_t>(i) * 37) % 52);
        bytes += m.size();
        dovecot.AddMessage(m);
    }

    xqvEngine::TScoringDaemon daemon(program);
    if (!daemon.WaitUntilUp(180s)) {
        std::fprintf(stderr, "the scoring daemon did not come up\n");
        return 1;
    }
    const std::string message = env.Path("one.eml");
    const double direct =
        benchsupport::FetchAll(dovecot.Port(), dovecot, count, [&](const std::string& text) {
            testsupport::WriteFile(message, text);
            platform::process::TRunRequest spamc;
            spamc.Program = "/usr/bin/spamc";
            spamc.Arguments = {"-U", daemon.SocketPath()};
            spamc.StdinFile = message;
            spamc.StdoutFile = env.Path("spamc.out");
            if (!platform::process::Run(spamc).Succeeded()) {
                std::fprintf(stderr, "spamc failed\n");
                std::exit(1);
            }
        });

    xqvListener::TListenerSettings s;
    s.RemoteHost = "127.0.0.1";
    s.RemotePort = dovecot.Port();
    s.ProgramFolder = program;
    s.AccountUID = "8F14E45F-CEA1-4A5B-9C3D-0123456789AB";
    s.Dispatcher = &loop;
    s.Port = &options.SessionPort();
    xqvListener::TListener listener(s);
    const double proxied = benchsupport::WhilePumping(loop, options, [&] {
        return benchsupport::FetchAll(listener.LocalPort(), dovecot, count,
                                      [](const std::string&) {});
    });

    std::printf("%d messages, %zu KB, one whole session each road\n", count, bytes / 1024);
    std::printf("direct + spamc per message  %8.2f s  (%.0f ms a message)\n", direct,
                direct * 1000 / count);
    std::printf("through quillon             %8.2f s  (%.0f ms a message)  ratio %.2f (aim 1.3)\n",
                proxied, proxied * 1000 / count, proxied / direct);
    std::printf("daemon starts: %d\n", daemon.Starts());
    DaemonMemory(daemon.SocketPath());
    return 0;
}
