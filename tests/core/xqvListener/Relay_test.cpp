// The session relay against a scripted server, for what only sockets show:
// every way a server or client can fail a session (drops, silence, hang-ups,
// deadlines, TLS refused), lines longer than the blocks they move in, and
// the listener's own port and lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <tuple>

#include "core/xqvXMLStorage/MessageFolder.h"
#include "shared/xqvUtils/Cipher.h"
#include "support/Dovecot.h"
#include "support/FakePop3Server.h"
#include "support/FileSizeLimit.h"
#include "support/ListenerFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FakePop3Server;
using testsupport::LineClient;
using Relay = testsupport::ListenerTest;

// The greeting, and a CAPA probe answered without STLS.
void Greet(FakePeer& p) {
    p.SendLine("+OK fake ready");
    p.Expect("CAPA");
    p.SendLine("+OK");
    p.SendLine("USER");
    p.SendLine(".");
}

// The listing the proxy takes before the first command that names a message.
void ListOne(FakePeer& p, const std::string& sizeLine) {
    p.Expect("LIST");
    p.SendLine("+OK");
    p.SendLine(sizeLine);
    p.SendLine(".");
}

// Faults that end the session: what the client gets, and what the log says.
struct FaultCase {
    const char* name;
    std::function<void(FakePeer&)> script;
    const char* command;                  // sent after the greeting; empty: none
    std::vector<std::string> clientGets;  // lines before the proxy closes
    const char* logged;                   // failure line in the log
};

// The session log is off by default: each case runs with it on and off.
class RelayEitherLog : public Relay, public ::testing::WithParamInterface<bool> {
  protected:
    RelayEitherLog() { port_->Settings.LogSessions = GetParam(); }
};

// Each fault case (its index), with the session log on and off.
class Faults : public Relay, public ::testing::WithParamInterface<std::tuple<int, bool>> {
  protected:
    Faults() { port_->Settings.LogSessions = std::get<1>(GetParam()); }
};

const std::vector<FaultCase>& FaultCases() {
    static const std::vector<FaultCase> cases = {
        {"silent server in a one-line reply",
         [](FakePeer& p) {
             Greet(p);
             p.Expect("NOOP");
             p.WaitForClose();
         },
         "NOOP",
         {},
         "554: Read timed out"},
        // A TOP reply that never ends may be a whole spam cut just before its
        // end: as for RETR, none of it reaches the client.
        {"dropped in the middle of TOP",
         [](FakePeer& p) {
             Greet(p);
             ListOne(p, "1 10");
             p.Expect("TOP 1 6");
             p.SendLine("+OK");
             p.SendLine("Subject: cut");
             p.Send("partial line without its end");
             p.Close();
         },
         "TOP 1 5",
         {"-ERR Unable to fetch message"},
         "Err 1604: Connection closed gracefully"},
        {"dropped after the whole body of a TOP, before its end",
         [](FakePeer& p) {
             Greet(p);
             ListOne(p, "1 10");
             p.Expect("TOP 1 100000000");
             for (const char* l : {"+OK", "Subject: SPAMWORD", "", "one", "two"}) p.SendLine(l);
             p.Close();
         },
         "TOP 1 99999999",
         {"-ERR Unable to fetch message"},
         "Err 1604: Connection closed gracefully"},
        {"dropped after exactly the body lines TOP asked for",
         [](FakePeer& p) {
             Greet(p);
             ListOne(p, "1 10");
             p.Expect("TOP 1 3");
             for (const char* l : {"+OK", "Subject: SPAMWORD", "", "one", "two"}) p.SendLine(l);
             p.Close();
         },
         "TOP 1 2",
         {"-ERR Unable to fetch message"},
         "Err 1604: Connection closed gracefully"},
        {"dropped past the body lines TOP asked for",
         [](FakePeer& p) {
             Greet(p);
             ListOne(p, "1 10");
             p.Expect("TOP 1 2");
             for (const char* l : {"+OK", "Subject: cut", "", "one", "two"}) p.SendLine(l);
             p.Close();
         },
         "TOP 1 1",
         {"-ERR Unable to fetch message"},
         "Err 1604: Connection closed gracefully"},
        {"dropped past the body lines TOP asked for, passed through",
         [](FakePeer& p) {
             Greet(p);
             ListOne(p, "1 999999");
             p.Expect("TOP 1 2");
             for (const char* l : {"+OK", "Subject: cut", "", "one", "two"}) p.SendLine(l);
             p.Close();
         },
         "TOP 1 1",
         {"+OK", "Subject: cut", "", "one"},
         "516: Connection closed gracefully"},
        {"dropped in the middle of a message passed through",
         [](FakePeer& p) {
             Greet(p);
             ListOne(p, "1 999999");
             p.Expect("RETR 1");
             p.SendLine("+OK");
             p.SendLine("Subject: cut");
             p.SendLine("..stuffed");
             p.Send("partial line without its end");
             p.Close();
         },
         "RETR 1",
         {"+OK", "Subject: cut", "..stuffed"},
         "533: Connection closed gracefully"},
        {"silent server in the middle of a listing",
         [](FakePeer& p) {
             Greet(p);
             p.Expect("LIST");
             p.SendLine("+OK 3 messages");
             p.SendLine("1 10");
             p.WaitForClose();
         },
         "LIST",
         {},
         "423: Read timed out"},
        {"status line over 16 KiB",
         [](FakePeer& p) {
             Greet(p);
             p.Expect("STAT");
             p.SendLine("+OK " + std::string(20000, '9'));
             p.WaitForClose();
         },
         "STAT",
         {},
         "745: Line too long"},
        {"CAPA reply cut by a silent server",
         [](FakePeer& p) {
             Greet(p);
             p.Expect("CAPA");
             p.SendLine("+OK");
             p.SendLine("TOP");
             p.WaitForClose();
         },
         "CAPA",
         {"+OK", "TOP"},
         "479: Read timed out"},
        {"server gone at QUIT",
         [](FakePeer& p) {
             Greet(p);
             p.Expect("QUIT");
             p.Close();
         },
         "QUIT",
         {},
         "325: Connection closed gracefully"},
    };
    return cases;
}

TEST_P(Faults, EndTheSessionWithoutMakingUpLines) {
    const FaultCase& fc = FaultCases()[std::get<0>(GetParam())];
    SCOPED_TRACE(fc.name);
    // The delivery log would keep a copy of any size: none may come of a cut message.
    port_->Settings.DeliveryLogLimit.reset();
    FakePop3Server server(fc.script);
    auto listener = StartListener(server.Port(), [](auto& s) { s.ReadTimeout = 1s; });
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        EXPECT_EQ("+OK fake ready", c.Read());
        c.Send(fc.command);
        for (const auto& want : fc.clientGets) EXPECT_EQ(want, c.Read());
        EXPECT_TRUE(c.ClosedWithoutMore());
    });
    WaitForSessionEnd();
    // Nothing that came only in part is kept.
    EXPECT_EQ(0u, port_->GetDeliveryLog().Count());
    if (std::get<1>(GetParam())) {
        EXPECT_NE(std::string::npos,
                  LogText().find(std::string("| DEBUG  | ") + fc.logged + "\r\n"))
            << LogText();
    }
}

INSTANTIATE_TEST_SUITE_P(Relay, Faults,
                         ::testing::Combine(::testing::Range(0,
                                                             static_cast<int>(FaultCases().size())),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "LogOn" : "LogOff");
                         });

// Lines far longer than the blocks the proxy moves them in, with lone CR and
// LF bytes inside, reach the client and the delivery log unchanged. The dots
// that end the line are where a block ends: the next begins in mid-line.
TEST_P(RelayEitherLog, BodyLinesHaveNoLengthLimit) {
    const std::string longLine = std::string(70000, 'x') + "\r" + std::string(70000, 'y') + "\n" +
                                 std::string(70000, 'z') + std::string(200000, '.');
    const std::string message =
        "From: Friend <friend@example.org>\r\nSubject: long\r\n\r\n" + longLine + "\r\n";
    port_->GetWhiteList().AddAddress("friend@example.org");
    port_->Settings.DeliveryLogLimit.reset();
    for (const bool examined : {true, false}) {
        SCOPED_TRACE(examined ? "examined" : "passed through");
        port_->Settings.Scan.DontScan = !examined;
        port_->Settings.Scan.SizeLimit = 64 * 1024;
        FakePop3Server server([&](FakePeer& p) {
            Greet(p);
            ListOne(p, "1 " + std::to_string(message.size()));
            p.Expect("RETR 1");
            p.SendLine("+OK");
            p.Send(message);
            p.SendLine(".");
            p.Expect("QUIT");
            p.SendLine("+OK");
        });
        auto listener = StartListener(server.Port());
        WhilePumping([&] {
            LineClient c(listener->LocalPort());
            c.Read();
            EXPECT_TRUE(c.Ask("RETR 1").starts_with("+OK"));
            EXPECT_EQ((std::vector<std::string>{"From: Friend <friend@example.org>",
                                                "Subject: long", "", longLine, "."}),
                      c.ReadBody());
            EXPECT_EQ("+OK", c.Ask("QUIT"));
        });
        WaitForSessionEnd();
        const auto rows = port_->GetDeliveryLog().GetRows();
        ASSERT_FALSE(rows.empty());
        std::string stored = testsupport::ReadFile(rows.back().BodyPath);
        ASSERT_TRUE(xqvUtils::CipherStream(&stored, false));
        EXPECT_EQ(message, stored);
        if (GetParam()) {
            EXPECT_EQ(std::string::npos, LogText().find("xxxx"));
            // The relay logs the long line as dots of its full length.
            if (!examined) {
                EXPECT_NE(std::string::npos,
                          LogText().find("| " + std::string(longLine.size(), '.') + "\r\n"));
            }
        }
    }
}

TEST_P(RelayEitherLog, UnreachableServer) {
    struct Case {
        const char* name;
        std::function<void(FakePeer&)> script;  // null: nothing listens
        const char* logged;
        const char* reply;  // after "-ERR Server unreachable: ", the server's place for %
    };
    const Case cases[] = {
        {"refused", nullptr, "812: Connection refused", "cannot connect to % (Connection refused)"},
        {"no greeting", [](FakePeer& p) { p.WaitForClose(); }, "812: Read timed out",
         "% did not answer as a POP3 server (Read timed out)"},
        {"STLS offered, then refused",
         [](FakePeer& p) {
             p.SendLine("+OK ready");
             p.Expect("CAPA");
             p.SendLine("+OK");
             p.SendLine("STLS");
             p.SendLine(".");
             p.Expect("STLS");
             p.SendLine("-ERR not today");
             p.WaitForClose();
         },
         "812: The server refused STLS: -ERR not today",
         "% did not start TLS (The server refused STLS: -ERR not today)"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::unique_ptr<FakePop3Server> server;
        int port = testsupport::FreeTcpPort();
        if (tc.script) {
            server = std::make_unique<FakePop3Server>(tc.script);
            port = server->Port();
        }
        auto listener = StartListener(port, [](auto& s) { s.ReadTimeout = 1s; });
        window_->messages.clear();
        window_->progress.clear();
        std::string reply = std::string("-ERR Server unreachable: ") + tc.reply;
        reply.replace(reply.find('%'), 1, "127.0.0.1:" + std::to_string(port));
        WhilePumping([&] {
            LineClient c(listener->LocalPort());
            EXPECT_EQ(reply, c.Read());
            EXPECT_TRUE(c.ClosedWithoutMore());
        });
        WaitForSessionEnd();
        if (GetParam()) {
            EXPECT_NE(std::string::npos, LogText().find(tc.logged)) << LogText();
        }
        // The account still hears that the session ended.
        ASSERT_EQ(1u, window_->messages.size());
        EXPECT_EQ(platform::messages::WM_MAIL_STATS, window_->messages[0].Msg);
        EXPECT_EQ(0, window_->messages[0].WParam);
        EXPECT_EQ(0, window_->messages[0].LParam);
        ASSERT_EQ(1u, window_->progress.size());
        EXPECT_EQ("Receiving messages...", window_->progress[0].Caption);
        EXPECT_EQ(0, window_->progress[0].Total);
        EXPECT_EQ(0, window_->progress[0].Current);
        EXPECT_NE(0u, window_->progress[0].SessionKey);
    }
}

// The proxy's own CAPA probe stands between the client and its greeting.
TEST_P(RelayEitherLog, TheStlsProbeEndsAtAnEmptyLineAndCannotHoldTheGreeting) {
    {
        FakePop3Server server([](FakePeer& p) {
            p.SendLine("+OK fake ready");
            p.Expect("CAPA");
            p.SendLine("+OK");
            p.SendLine("USER");
            p.SendLine("");  // ends the reply, as everywhere else in the relay
            p.Expect("NOOP");
            p.SendLine("+OK");
            p.Expect("QUIT");
            p.SendLine("+OK");
        });
        auto listener = StartListener(server.Port(), [](auto& s) { s.ReadTimeout = 30s; });
        WhilePumping([&] {
            LineClient c(listener->LocalPort());
            EXPECT_EQ("+OK fake ready", c.Read());
            EXPECT_EQ("+OK", c.Ask("NOOP"));
            EXPECT_EQ("+OK", c.Ask("QUIT"));
        });
        WaitForSessionEnd();
    }
    // A server that never answers the probe: the client hears so at once.
    FakePop3Server server([](FakePeer& p) {
        p.SendLine("+OK fake ready");
        p.Expect("CAPA");
        p.WaitForClose();
    });
    auto listener = StartListener(server.Port(), [](auto& s) {
        s.ReadTimeout = 60s;
        s.CapaProbeTimeout = 300ms;
    });
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        EXPECT_EQ("-ERR Server unreachable: 127.0.0.1:" + std::to_string(server.Port()) +
                      " did not answer as a POP3 server (Reply timed out)",
                  c.Read());
        EXPECT_TRUE(c.ClosedWithoutMore());
    });
    WaitForSessionEnd(2);
    if (GetParam()) {
        EXPECT_NE(std::string::npos, LogText().find("| DEBUG  | 812: Reply timed out\r\n"));
    }
}

// A client that hangs up while the proxy waits on a stalled server ends the
// session at once: the next client is served, and the message it asked for
// is neither stored nor counted.
TEST_P(RelayEitherLog, AClientHangingUpEndsTheWaitForTheServer) {
    struct Case {
        const char* name;
        bool passThrough;
        const char* command;
        std::function<void(FakePeer&)> stall;  // after the greeting
    };
    const Case cases[] = {
        {"an examined message that stalls", false, "RETR 1",
         [](FakePeer& p) {
             ListOne(p, "1 100");
             p.Expect("RETR 1");
             p.SendLine("+OK");
             p.SendLine("From: friend@example.org");
             p.WaitForClose();
         }},
        {"a one-line reply that never comes", false, "NOOP",
         [](FakePeer& p) {
             p.Expect("NOOP");
             p.WaitForClose();
         }},
        {"a message passed through that trickles", true, "RETR 1",
         [](FakePeer& p) {
             ListOne(p, "1 999999");
             p.Expect("RETR 1");
             p.SendLine("+OK");
             for (int i = 0; i < 400; ++i) {  // ends when the proxy hangs up
                 p.Send("x");
                 std::this_thread::sleep_for(25ms);
             }
         }},
    };
    port_->GetWhiteList().AddAddress("friend@example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port_->Settings.Scan.DontScan = c.passThrough;
        port_->Settings.Scan.SizeLimit = 64 * 1024;
        window_->progress.clear();
        std::atomic<int> connections{0};
        FakePop3Server server([&](FakePeer& p) {
            Greet(p);
            if (++connections == 1) {
                c.stall(p);
                return;
            }
            p.Expect("QUIT");
            p.SendLine("+OK");
        });
        auto listener = StartListener(server.Port(), [](auto& s) { s.ReadTimeout = 60s; });
        {
            LineClient first(listener->LocalPort());
            WhilePumping([&] { first.Read(); });
            first.Send(c.command);
            PumpUntil([&] {
                const auto got = server.Received();
                return std::find(got.begin(), got.end(), c.command) != got.end();
            });
        }
        WaitForSessionEnd();
        WhilePumping([&] {
            LineClient next(listener->LocalPort());
            EXPECT_EQ("+OK fake ready", next.Read());
            EXPECT_EQ("+OK", next.Ask("QUIT"));
        });
        WaitForSessionEnd(2);
        if (GetParam()) {
            EXPECT_NE(std::string::npos, LogText().find("The client has hung up")) << LogText();
        }
    }
    EXPECT_EQ(0u, port_->GetDeliveryLog().Count());
}

// The delivery log keeps only messages up to its size limit, and a message
// it will not keep is relayed without a copy on disk: under a file-size
// limit far below the message, the session still delivers it whole.
TEST_P(RelayEitherLog, TheDeliveryLogKeepsOnlyMessagesWithinItsLimit) {
    struct Case {
        const char* name;
        bool passThrough;
        bool limitOn;
        size_t bodyBytes;
        bool stored;
    };
    const Case cases[] = {
        {"examined, within the limit", false, true, 1000, true},
        {"examined, over the limit", false, true, 70 * 1024, false},
        {"passed through, within the limit", true, true, 1000, true},
        {"passed through, over the limit", true, true, 600 * 1024, false},
        {"passed through, limit off", true, false, 70 * 1024, true},
        {"passed through, limit off, several blocks", true, false, 600 * 1024, true},
    };
    port_->GetWhiteList().AddAddress("friend@example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port_->Settings.Scan.DontScan = c.passThrough;
        port_->Settings.Scan.SizeLimit = 1 * 1024;
        port_->Settings.DeliveryLogLimit =
            c.limitOn ? std::optional<uint64_t>(64 * 1024) : std::nullopt;
        // Every body line starts with a dot, so that whatever line a block
        // begins with is stuffed on the wire; the copy holds it unstuffed.
        const std::string header = "From: Friend <friend@example.org>\r\nSubject: sized\r\n\r\n";
        std::string body, stuffed;
        for (size_t i = 0; body.size() < c.bodyBytes; ++i) {
            const std::string line = i % 5 == 0 ? "." : "." + std::string(70, 'a' + i % 26);
            body += line + "\r\n";
            stuffed += "." + line + "\r\n";
        }
        const std::string message = header + body;
        const std::string sent = header + stuffed;
        FakePop3Server server([&](FakePeer& p) {
            Greet(p);
            ListOne(p, "1 " + std::to_string(message.size()));
            p.Expect("RETR 1");
            p.SendLine("+OK");
            p.Send(sent);
            p.SendLine(".");
            p.Expect("QUIT");
            p.SendLine("+OK");
        });
        const size_t before = port_->GetDeliveryLog().Count();
        auto listener = StartListener(server.Port());
        {
            // Room for the session's own small files, not for a copy.
            std::optional<testsupport::FileSizeLimit> limit;
            if (!c.stored) limit.emplace(256 * 1024);
            WhilePumping([&] {
                LineClient client(listener->LocalPort());
                client.Read();
                EXPECT_TRUE(client.Ask("RETR 1").starts_with("+OK"));
                const auto lines = client.ReadBody();
                std::string got;
                for (size_t i = 0; i + 1 < lines.size(); ++i) got += lines[i] + "\r\n";
                EXPECT_EQ(sent, got);
                EXPECT_EQ("+OK", client.Ask("QUIT"));
            });
            WaitForSessionEnd();
        }
        const auto rows = port_->GetDeliveryLog().GetRows();
        ASSERT_EQ(before + (c.stored ? 1 : 0), rows.size());
        if (c.stored) {
            std::string stored = testsupport::ReadFile(rows.back().BodyPath);
            ASSERT_TRUE(xqvUtils::CipherStream(&stored, false));
            EXPECT_EQ(message, stored);
        }
    }
}

// However steadily a server trickles, one reply has an end.
TEST_P(RelayEitherLog, AWholeReplyHasADeadline) {
    struct Case {
        const char* name;
        const char* command;
        std::function<void(FakePeer&)> reply;
        const char* clientGets;  // null: the session just ends
        const char* logged;
    };
    auto trickle = [](FakePeer& p) {
        for (int i = 0; i < 400; ++i) {  // ends when the proxy hangs up
            p.SendLine("X-Trickle: " + std::to_string(i));
            std::this_thread::sleep_for(25ms);
        }
    };
    const Case cases[] = {
        {"a message", "RETR 1",
         [&](FakePeer& p) {
             ListOne(p, "1 100");
             p.Expect("RETR 1");
             p.SendLine("+OK");
             trickle(p);
         },
         "-ERR Unable to fetch message", "Err 1604: Reply timed out"},
        {"a listing", "LIST",
         [&](FakePeer& p) {
             p.Expect("LIST");
             p.SendLine("+OK");
             trickle(p);
         },
         nullptr, "423: Reply timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePop3Server server([&](FakePeer& p) {
            Greet(p);
            c.reply(p);
        });
        auto listener = StartListener(server.Port(), [](auto& s) { s.ReplyTimeout = 500ms; });
        WhilePumping([&] {
            LineClient client(listener->LocalPort());
            client.Read();
            client.Send(c.command);
            if (c.clientGets) {
                EXPECT_EQ(c.clientGets, client.Read());
            }
            EXPECT_TRUE(client.ClosedWithoutMore());
        });
        WaitForSessionEnd();
        if (GetParam()) {
            EXPECT_NE(std::string::npos, LogText().find(c.logged)) << LogText();
        }
    }
}

TEST_P(RelayEitherLog, AClientThatReconnectsAtOnceIsServed) {
    FakePop3Server server([](FakePeer& p) {
        Greet(p);
        p.Expect("QUIT");
        p.SendLine("+OK bye");
    });
    auto listener = StartListener(server.Port());
    WhilePumping([&] {
        for (int i = 0; i < 5; ++i) {
            LineClient c(listener->LocalPort());
            EXPECT_EQ("+OK fake ready", c.Read());
            EXPECT_EQ("+OK bye", c.Ask("QUIT"));
        }
    });
    WaitForSessionEnd(5);
    EXPECT_EQ(5, server.Connections());
}

// A bare LF ends a client's command, as the server would read it, so a second
// command hidden behind it still goes through the table.
TEST_P(RelayEitherLog, ABareLfEndsAClientCommand) {
    FakePop3Server server([](FakePeer& p) {
        Greet(p);
        p.Expect("LIST");
        for (const char* l : {"+OK", "1 10", "3 30", "."}) p.SendLine(l);
        p.Expect("NOOP");
        p.SendLine("+OK");
        p.Expect("DELE 3");  // the client's 2 is the server's 3
        p.SendLine("+OK deleted");
        p.Expect("QUIT");
        p.SendLine("+OK");
    });
    auto listener = StartListener(server.Port());
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        c.Read();
        c.Send("LIST");
        c.ReadBody();
        c.SendRaw("NOOP\nDELE 2\r\n");
        EXPECT_EQ("+OK", c.Read());
        EXPECT_EQ("+OK deleted", c.Read());
        EXPECT_EQ("+OK", c.Ask("QUIT"));
    });
    WaitForSessionEnd();
}

TEST_P(RelayEitherLog, SilentClientYieldsAnEmptyCommand) {
    FakePop3Server server([](FakePeer& p) {
        Greet(p);
        p.Expect("");
        p.SendLine("-ERR Unknown command.");
        p.Expect("QUIT");
        p.SendLine("+OK");
    });
    auto listener = StartListener(server.Port(), [](auto& s) { s.ReadTimeout = 1s; });
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        c.Read();
        EXPECT_EQ("-ERR Unknown command.", c.Read());  // the answer to the silence
        EXPECT_EQ("+OK", c.Ask("QUIT"));
    });
    WaitForSessionEnd();
}

TEST_P(RelayEitherLog, SecondClientIsClosedWhileTheFirstIsServed) {
    FakePop3Server server([](FakePeer& p) {
        Greet(p);
        p.Expect("NOOP");
        p.SendLine("+OK first");
        p.Expect("QUIT");
        p.SendLine("+OK");
    });
    auto listener = StartListener(server.Port());
    WhilePumping([&] {
        LineClient first(listener->LocalPort());
        EXPECT_EQ("+OK fake ready", first.Read());
        LineClient second(listener->LocalPort());
        EXPECT_TRUE(second.ClosedWithoutMore());
        EXPECT_EQ("+OK first", first.Ask("NOOP"));
        EXPECT_EQ("+OK", first.Ask("QUIT"));
    });
    WaitForSessionEnd();
    EXPECT_EQ(1, server.Connections());
}

TEST_F(Relay, LocalPortInUseRaisesToTheCreator) {
    auto first = StartListener(testsupport::FreeTcpPort());
    EXPECT_THROW(StartListener(1, [&](auto& s) { s.LocalPort = first->LocalPort(); }),
                 platform::net::NetError);
}

TEST_P(RelayEitherLog, ClientLeavingWithoutQuitEndsTheSession) {
    FakePop3Server server([](FakePeer& p) {
        Greet(p);
        EXPECT_TRUE(p.WaitForClose());  // the proxy closes the server side too
    });
    auto listener = StartListener(server.Port());
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        c.Read();
    });
    WaitForSessionEnd();
    if (GetParam()) {
        const std::string log = LogText();
        EXPECT_NE(std::string::npos, log.find("| DEBUG  | 767: Connection closed gracefully\r\n"));
        EXPECT_NE(std::string::npos, log.find("| DEBUG  | 217: DISCONNECTED\r\n"));
        EXPECT_NE(std::string::npos, log.find("| SERVER | QUIT\r\n\r\n"));
    }
}

// Destroying the listener while its session waits on a main loop that is
// not running (the main thread is busy destroying it) must neither deadlock
// nor leave the counts raised.
TEST_P(RelayEitherLog, DestroyWhileTheSessionWaitsForTheMainThread) {
    FakePop3Server server([](FakePeer& p) {
        Greet(p);
        p.WaitForClose();
    });
    auto listener = StartListener(server.Port());
    LineClient c(listener->LocalPort());
    // Serve the loop for the first call only (the session count goes up); the
    // session then waits in its next main-thread call, which nobody serves.
    PumpUntil([&] { return port_->GetSessionCount() == 1; });
    listener.reset();
    EXPECT_TRUE(c.ClosedWithoutMore());
    EXPECT_EQ(0, port_->GetSessionCount());
    EXPECT_EQ(0, port_->GetBusyCount());
    ASSERT_EQ(1u, window_->progress.size());
    EXPECT_EQ(0, window_->progress[0].Total);
}

TEST_P(RelayEitherLog, DestroyInTheMiddleOfASession) {
    FakePop3Server server([](FakePeer& p) {
        Greet(p);
        p.Expect("NOOP");
        p.WaitForClose();  // never answers
    });
    auto listener = StartListener(server.Port(), [](auto& s) { s.ReadTimeout = 60s; });
    LineClient c(listener->LocalPort());
    WhilePumping([&] { EXPECT_EQ("+OK fake ready", c.Read()); });
    PumpUntil([&] { return port_->GetBusyCount() == 1; });
    EXPECT_EQ(1, port_->GetSessionCount());
    c.Send("NOOP");
    PumpUntil([&] { return server.Received().size() >= 2; });
    // The session waits 60 s for the reply; destroying the listener wakes it.
    listener.reset();
    EXPECT_TRUE(c.ClosedWithoutMore());
    EXPECT_EQ(0, port_->GetSessionCount());
    EXPECT_EQ(0, port_->GetBusyCount());
    ASSERT_EQ(1u, window_->progress.size());
    loop_.processPendingTasks();
    ASSERT_EQ(1u, window_->messages.size());  // the posted 0 / 0 still arrives
}

INSTANTIATE_TEST_SUITE_P(SessionLog, RelayEitherLog, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LogOn" : "LogOff"; });

}  // namespace
