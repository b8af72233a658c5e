// The program's start and clean stop with 1,000, 10,000 and 50,000 rows (and
// as many bodies) in both the delivery log and the quarantine, in the order
// the program's start-up takes (options store with the stores left closed,
// account list, then the stores opened), with one enabled account whose
// server is a scripted one on loopback:
//   accept    from the start until a client's connection to the account's
//             listener is taken (aim: within 0.5 s, whatever the stores hold);
//   greeting  until that client has its greeting (its session's first calls
//             on the main thread wait for the stores);
//   open      the stores' opening alone;
//   stop      the clean stop after a few changes (listeners stopped, stores
//             closed), which writes neither Folder.nbx: beside one whole
//             save of both files, what a stop used to write.
// Each the median of three starts over the same data folder; then the
// ratios of 50,000 rows to 1,000.
//
// Usage: startup_bench [runs]   (default 3)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "GrownFolder.h"
#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvListener/support/FakePop3Server.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/clock/LocalClock.h"
#include "platform/messages/Dispatcher.h"
#include "platform/messages/EventLoop.h"
#include "platform/net/Connection.h"
#include "platform/net/LineReader.h"
#include "support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace xqvXMLStorage;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct TTimes {
    double Accept = 0;
    double Greeting = 0;
    double Open = 0;
    double Stop = 0;
};

// One start, a client greeted and gone, a few changes, and the clean stop.
TTimes StartAndStop(const std::string& programFile, const std::string& message) {
    platform::messages::EventLoop loop;
    platform::messages::SetMainDispatcher(&loop);
    std::atomic<int> port{0};
    const Clock::time_point start = Clock::now();
    // The client: connects as soon as the listener's port is known, then
    // waits for its greeting.
    auto client = std::async(std::launch::async, [&] {
        while (port.load() == 0) std::this_thread::sleep_for(200us);
        platform::net::StopEvent stop;
        auto conn = platform::net::Connection::Connect("127.0.0.1", port.load(), 10s, &stop);
        const Clock::time_point accepted = Clock::now();
        platform::net::LineReader reader(*conn);
        const std::string greeting = reader.ReadLine(120s, platform::net::kMaxCommandLine);
        const Clock::time_point greeted = Clock::now();
        if (greeting.rfind("+OK", 0) != 0) std::fprintf(stderr, "greeting: %s\n", greeting.c_str());
        reader.WriteLine("QUIT", 10s);
        reader.ReadLine(10s, platform::net::kMaxCommandLine);
        return std::make_pair(Ms(start, accepted), Ms(start, greeted));
    });

    TTimes t;
    auto options = std::make_unique<xqvOptions::TOptions>(programFile, TOpening::Later);
    auto accounts = std::make_unique<xqvAccountList::TAccountList>();
    auto* account = accounts->Count() == 1
                        ? dynamic_cast<xqvAccounts::TPOP3Account*>(accounts->GetAccount(0))
                        : nullptr;
    if (account == nullptr || account->LocalPort <= 0) {
        std::fprintf(stderr, "the account does not listen\n");
        std::exit(1);
    }
    port = account->LocalPort;
    const Clock::time_point openStart = Clock::now();
    options->Stores().OpenStores();
    t.Open = Ms(openStart, Clock::now());
    while (client.wait_for(0ms) != std::future_status::ready) loop.waitAndProcess(2ms);
    while (options->GetSessionCount() > 0 || options->GetBusyCount() > 0) loop.waitAndProcess(2ms);
    loop.processPendingTasks();
    std::tie(t.Accept, t.Greeting) = client.get();

    // A few changes, as a user's review of the quarantine would make.
    options->GetQuarantine().AddMessage("a@example.com", "me@example.org", "s", TDateTime{46001},
                                        message, "ACC1", "");
    options->GetQuarantine().ReleaseForDelivery(options->GetQuarantine().GetRows()[0].IdText(),
                                                false);
    options->GetDeliveryLog().DeleteById(options->GetDeliveryLog().GetRows()[0].IdText(), false);

    const Clock::time_point stopStart = Clock::now();
    accounts.reset();
    options.reset();
    t.Stop = Ms(stopStart, Clock::now());
    platform::messages::SetMainDispatcher(nullptr);
    return t;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
    testsupport::FakePop3Server server([](testsupport::FakePeer& peer) {
        peer.SendLine("+OK ready");
        try {
            while (peer.ReadLine() != "QUIT") peer.SendLine("-ERR not here");
            peer.SendLine("+OK bye");
        } catch (const std::exception&) {
        }
    });
    std::printf("rows in each folder    accept ms  greeting ms     open ms     stop ms\n");
    std::vector<TTimes> at;
    for (const size_t rows : {size_t{1000}, size_t{10000}, size_t{50000}}) {
        testsupport::TestEnv env;
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\POP3\\"
            "4F1C2D3E-0000-4000-8000-00000000ACC1]\n"
            "\"FLQNUIS\"=\"4F1C2D3E-0000-4000-8000-00000000ACC1\"\n"
            "\"FLQNANS\"=\"Bench\"\n"
            "\"FLQNPPPS\"=\"127.0.0.1\"\n"
            "\"FLQNPPPP\"=dword:" +
            [&] {
                char hex[9];
                std::snprintf(hex, sizeof hex, "%08x", server.Port());
                return std::string(hex);
            }() +
            "\n\"FLQNAAB\"=dword:00000001\n");
        const std::string data = xqvOptions::TStoreOwner::DataFolder();
        // Within the last day: the age purge, should it be on, keeps them.
        const TDateTime added{platform::clock::LocalNowDays() - 1};
        const double saves =
            benchsupport::WriteGrownFolder(data + "/FLQNDLF", rows, added) +
            benchsupport::WriteGrownFolder(data + "/FLQNQF", rows, added, "SPAM threshold reached");
        const std::string message = env.Path("message.eml");
        std::ofstream(message, std::ios::binary)
            << "From: a@example.com\r\nSubject: s\r\n\r\n" + std::string(4000, 'b');
        std::vector<double> accept, greeting, open, stop;
        for (int i = 0; i < runs; ++i) {
            const TTimes t = StartAndStop(env.Path("program/quillon"), message);
            accept.push_back(t.Accept);
            greeting.push_back(t.Greeting);
            open.push_back(t.Open);
            stop.push_back(t.Stop);
        }
        const TTimes m{Median(accept), Median(greeting), Median(open), Median(stop)};
        at.push_back(m);
        std::printf("%8zu            %10.1f %12.1f %11.1f %11.1f   stop / both files saved %.2f\n",
                    rows, m.Accept, m.Greeting, m.Open, m.Stop, m.Stop / saves);
    }
    std::printf("accept at 50,000 / at 1,000 rows    %.2f (aim: under 500 ms at every size)\n",
                at[2].Accept / at[0].Accept);
    std::printf("greeting at 50,000 / at 1,000 rows  %.2f\n", at[2].Greeting / at[0].Greeting);
    std::printf("open at 50,000 / at 1,000 rows      %.2f\n", at[2].Open / at[0].Open);
    std::printf(
        "stop at 50,000 / at 1,000 rows      %.2f (aim: no whole save, so far below the\n"
        "                                    two saves a stop once wrote)\n",
        at[2].Stop / at[0].Stop);
    return 0;
}
