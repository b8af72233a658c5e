// A session's calls to the main thread. Each one the session waits for holds
// up every other account's session behind it, so a message waits only for
// what needs the main thread: the lists, and the row of a message it
// quarantines. The progress records and the settings read at each message
// are not waited for; a record still queued when the listener stops is
// dropped, so that nothing reaches the window after the session's final one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/messages/Dispatcher.h"
#include "support/FakePop3Server.h"
#include "support/ListenerFixture.h"

namespace {

using namespace std::chrono_literals;
using platform::messages::IDispatcher;
using platform::messages::Task;
using platform::messages::TInvokeResult;
using testsupport::FakePeer;
using testsupport::FakePop3Server;
using testsupport::LineClient;
using MainThread = testsupport::ListenerTest;

// The test's loop, counting the calls a session thread waited for.
class CountingDispatcher final : public IDispatcher {
  public:
    explicit CountingDispatcher(IDispatcher& loop) : loop_(loop) {}
    void post(Task task) override { loop_.post(std::move(task)); }
    TInvokeResult invoke(Task task, std::stop_token stop) override {
        if (!loop_.isDispatcherThread()) ++waits;
        return loop_.invoke(std::move(task), std::move(stop));
    }
    bool isDispatcherThread() const override { return loop_.isDispatcherThread(); }

    std::atomic<int> waits{0};

  private:
    IDispatcher& loop_;
};

// Message n of a mailbox: from the sender, n * 10 lines long.
std::string Message(const std::string& from, int n) {
    std::string m = "From: " + from + "\r\nSubject: note " + std::to_string(n) + "\r\n\r\n";
    for (int i = 0; i < n * 10; ++i)
        m += "A line of the message, number " + std::to_string(i) + "\r\n";
    return m;
}

// A mailbox of three messages from the sender, answering what the proxy asks.
FakePop3Server::Script Mailbox(const std::string& from) {
    return [from](FakePeer& p) {
        p.SendLine("+OK fake ready");
        for (;;) {
            const std::string line = p.ReadLine();
            if (line == "LIST") {
                p.SendLine("+OK");
                for (int n = 1; n <= 3; ++n)
                    p.SendLine(std::to_string(n) + " " + std::to_string(Message(from, n).size()));
                p.SendLine(".");
            } else if (line.starts_with("RETR ")) {
                p.SendLine("+OK");
                p.Send(Message(from, std::stoi(line.substr(5))));
                p.SendLine(".");
            } else if (line == "QUIT") {
                p.SendLine("+OK bye");
                return;
            } else {
                p.SendLine("-ERR");
            }
        }
    };
}

TEST_F(MainThread, AMessageWaitsOnlyForTheListsAndItsQuarantineRow) {
    struct Case {
        const char* name;
        std::string from;
        bool deleteBlacklisted;
        bool scanAll;  // false: the messages are over the scan limit
        int waits;     // per message, once the session has read what it reads once
        size_t quarantined;
        size_t logged;
    };
    const Case cases[] = {
        {"white-listed, delivered and logged", "Friend <friend@example.org>", false, true, 1, 0, 3},
        {"black-listed, quarantined and replaced", "Spammer <spammer@example.net>", false, true, 2,
         3, 0},
        {"black-listed, replaced unstored", "Spammer <spammer@example.net>", true, true, 1, 0, 0},
        {"over the scan limit, relayed and logged", "Friend <friend@example.org>", false, false, 0,
         0, 3},
    };
    port_->GetWhiteList().AddAddress("friend@example.org");
    port_->GetBlackList().AddAddress("spammer@example.net");
    port_->Settings.DeliveryLogLimit.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port_->Settings.DeleteBlacklisted = c.deleteBlacklisted;
        port_->Settings.Scan = {true, c.scanAll ? uint64_t{1} << 20 : 100};
        const size_t quarantinedBefore = port_->GetQuarantine().Count();
        const size_t loggedBefore = port_->GetDeliveryLog().Count();
        FakePop3Server server(Mailbox(c.from));
        CountingDispatcher counting(loop_);
        auto listener = StartListener(server.Port(), [&](auto& s) { s.Dispatcher = &counting; });
        WhilePumping([&] {
            LineClient client(listener->LocalPort());
            client.Read();
            // A message's last steps come after its reply: the next
            // command's reply says they are done (NOOP waits for nothing).
            const auto retrieve = [&](const std::string& n) {
                ASSERT_TRUE(client.Ask("RETR " + n).starts_with("+OK"));
                client.ReadBody();
                client.Ask("NOOP");
            };
            // The first message also reads the listing and the folder's place.
            retrieve("1");
            for (const char* n : {"2", "3"}) {
                const int before = counting.waits.load();
                retrieve(n);
                EXPECT_EQ(c.waits, counting.waits.load() - before) << "RETR " << n;
            }
            EXPECT_EQ("+OK bye", client.Ask("QUIT"));
        });
        WaitForSessionEnd();
        listener.reset();
        EXPECT_EQ(c.quarantined, port_->GetQuarantine().Count() - quarantinedBefore);
        EXPECT_EQ(c.logged, port_->GetDeliveryLog().Count() - loggedBefore);
        window_->progress.clear();
    }
}

// Serves nothing: waits, without running the loop, until it holds tasks.
bool WaitForQueued(const platform::messages::EventLoop& loop, size_t tasks) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kPumpBound;
    while (loop.pendingTasks() < tasks) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(MainThread, ARecordStillQueuedWhenTheListenerStopsIsDropped) {
    FakePop3Server server(Mailbox("Friend <friend@example.org>"));
    auto listener = StartListener(server.Port());
    LineClient client(listener->LocalPort());
    WhilePumping([&] {
        client.Read();
        client.Ask("LIST");
        client.ReadBody();
    });
    // From here the main thread serves nothing: the message's record is
    // queued, and the session goes on to the lists, where it waits.
    client.Send("RETR 1");
    ASSERT_TRUE(WaitForQueued(loop_, 2));
    listener.reset();
    loop_.processPendingTasks();
    // The session's final record alone, delivered as the listener went.
    ASSERT_EQ(1u, window_->progress.size());
    EXPECT_EQ("Receiving messages...", window_->progress[0].Caption);
    EXPECT_EQ(3, window_->progress[0].Total);
    EXPECT_EQ(3, window_->progress[0].Current);
}

TEST_F(MainThread, TheRecordsOfASessionArriveInOrderAndTheFinalOneLast) {
    const std::string from = "Friend <friend@example.org>";
    port_->GetWhiteList().AddAddress("friend@example.org");
    FakePop3Server server(Mailbox(from));
    auto listener = StartListener(server.Port());
    const int order[] = {3, 1, 2};
    WhilePumping([&] {
        LineClient client(listener->LocalPort());
        client.Read();
        for (const int n : order) {
            ASSERT_TRUE(client.Ask("RETR " + std::to_string(n)).starts_with("+OK"));
            client.ReadBody();
        }
        EXPECT_EQ("+OK bye", client.Ask("QUIT"));
    });
    WaitForSessionEnd();
    size_t total = 0;
    for (int n = 1; n <= 3; ++n) total += Message(from, n).size();
    ASSERT_EQ(4u, window_->progress.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int32_t>(total), window_->progress[i].Total);
        EXPECT_EQ(static_cast<int32_t>(Message(from, order[i]).size()),
                  window_->progress[i].Current);
    }
    // The final report (the session's table is done with after QUIT).
    EXPECT_EQ("Receiving messages...", window_->progress[3].Caption);
    EXPECT_EQ(window_->progress[3].Total, window_->progress[3].Current);
    for (const auto& record : window_->progress)
        EXPECT_EQ(window_->progress[0].SessionKey, record.SessionKey);
}

}  // namespace
