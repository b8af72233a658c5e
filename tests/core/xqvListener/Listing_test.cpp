// The mailbox the client sees through the proxy, as transcripts: released
// messages numbered after the server's own, numbers that keep naming the
// same message after deletions, RSET, and the purge of black-listed mail at
// STAT. Every line either peer gets is in the transcript; nothing else may go.
// Then, against a scripted server, listings of many messages and one beyond
// the table's bound.
#include <gtest/gtest.h>

#include <atomic>

#include "core/xqvXMLStorage/MessageFolder.h"
#include "support/FakePop3Server.h"
#include "support/ListenerFixture.h"

namespace {

using testsupport::FakePeer;
using testsupport::FakePop3Server;
using testsupport::LineClient;

// A server line numbered beyond what the table takes, and the client's answer to it.
const std::string kBeyondBound = std::to_string(xqvListener::kMaxListedMessages + 1) + " 200";
const std::string kRefusal = "-ERR The mailbox lists more than " +
                             std::to_string(xqvListener::kMaxListedMessages) + " messages";

// The greeting, and a CAPA probe answered with TOP and without STLS; the
// client gets its greeting after the probe.
const std::string kGreeting = R"(
    S> +OK fake ready
    S< CAPA
    S> +OK
    S> TOP
    S> .
    C< +OK fake ready
)";

class Listing : public testsupport::ListenerTest {
  protected:
    // A quarantined message of the account, released for delivery; its body file name.
    std::string Released(size_t size, const std::string& account = testsupport::kAccountUID) {
        const std::string file = env_.Path("released.eml");
        std::string text = "Subject: r\r\n\r\n";
        text += std::string(size - text.size() - 2, 'x') + "\r\n";
        testsupport::WriteFile(file, text);
        auto& q = port_->GetQuarantine();
        q.AddMessage("r@example.org", "me", "r", {}, file, account, "SPAM threshold reached");
        const auto row = q.GetRows().back();
        EXPECT_TRUE(q.ReleaseForDelivery(row.IdText(), false));
        return q.GetRows().back().BodyFileName;
    }
};

TEST_F(Listing, ReleasedMessagesFollowTheServersOwn) {
    const std::string r4 = Released(50);
    const std::string r5 = Released(70);
    Released(90, "0F14E45F-CEA1-4A5B-9C3D-0123456789AB");  // another account's
    port_->GetQuarantine().AddMessage("q@example.org", "me", "q", {}, env_.Path("released.eml"),
                                      testsupport::kAccountUID, "SPAM threshold reached");
    std::string refused;
    for (const char* bad : {"LIST 0", "LIST x", "LIST 6", "LIST 4", "DELE 6", "DELE x",
                            "UIDL 99999999999999999999", "TOP 7 0"}) {
        refused += std::string("C> ") + bad + "\nC< -ERR Unknown message number\n";
    }
    EXPECT_TRUE(Play(kGreeting + R"(
        # Before any listing the released rows are counted all the same.
        C> STAT
        S< STAT
        S> +OK 3 600
        C< +OK 5 720
        C> LIST
        S< LIST
        S> +OK 3 messages
        S> 1 100
        S> 2 200
        S> 3 300
        S> .
        C< +OK 5 600
        C< 1 100
        C< 2 200
        C< 3 300
        C< 4 50
        C< 5 70
        C< .
        C> STAT
        S< STAT
        S> +OK 3 600
        C< +OK 5 720
        C> UIDL
        S< UIDL
        S> +OK
        S> 1 aaa
        S> 2 bbb
        S> 3 ccc
        S> .
        C< +OK 5 messages
        C< 1 aaa
        C< 2 bbb
        C< 3 ccc
        C< 4 )" + r4 +
                     R"(
        C< 5 )" + r5 +
                     R"(
        C< .
        # Released entries are answered without the server.
        C> LIST 4
        C< +OK 4 50
        C> UIDL 5
        C< +OK 5 )" + r5 +
                     R"(
        C> DELE 4
        C< +OK
        C> LIST 2
        S< LIST 2
        S> +OK 2 200
        C< +OK 2 200
        C> UIDL 3
        S< UIDL 3
        S> +OK 3 ccc
        C< +OK 3 ccc
    )" + refused + testsupport::kQuitTranscript));
    // DELE only acknowledged the released message: it is offered again next time.
    uint64_t total = 0;
    EXPECT_EQ(2, port_->GetQuarantine().CountDeliveries(testsupport::kAccountUID, total));
}

TEST_F(Listing, UidlFirstTakesItsOwnListingAndAnEmptyAccountKeepsTheServersLines) {
    EXPECT_TRUE(Play(kGreeting + R"(
        C> UIDL
        S< LIST
        S> +OK 2 messages
        S> 1 10
        S> 2 20
        S> .
        S< UIDL
        S> +OK unique-id listing follows
        S> 1 aaa
        S> 2 bbb
        S> .
        C< +OK unique-id listing follows
        C< 1 aaa
        C< 2 bbb
        C< .
    )" + testsupport::kQuitTranscript));
    EXPECT_NE(std::string::npos, LogText().find("| CLIENT | LIST(SERVER)\r\n"));
}

TEST_F(Listing, RefusedListingIsTheWholeReplyAndTheSessionGoesOn) {
    Released(50);
    EXPECT_TRUE(Play(kGreeting + R"(
        C> LIST
        S< LIST
        S> -ERR not now
        C< -ERR not now
        # UIDL tries its own listing.
        C> UIDL
        S< LIST
        S> -ERR not now
        S< UIDL
        S> -ERR not now
        C< -ERR not now
        # RETR needs the table too.
        C> RETR 1
        S< LIST
        S> -ERR not now
        C< -ERR Unknown message number
    )" + testsupport::kQuitTranscript));
}

// The purge at STAT deletes black-listed mail on the server before the client
// counts it; the table made afterwards numbers what is left without gaps, and
// every later command reaches the server's own number.
TEST_F(Listing, PurgeAtStatAndNumbersThatSurviveGaps) {
    port_->Settings.DeleteBlacklisted = true;
    port_->GetBlackList().AddAddress("spammer@example.net");
    port_->GetWhiteList().AddAddress("friend@example.org");
    EXPECT_TRUE(Play(kGreeting + R"(
        C> STAT
        S< CAPA
        S> +OK
        S> TOP
        S> UIDL
        S> .
        S< STAT
        S> +OK 3 600
        S< TOP 1 0
        S> +OK
        S> From: Friend <friend@example.org>
        S>
        S> .
        S< TOP 2 0
        S> +OK
        # A line that starts no field must not hide the sender.
        S> X Junk: v
        S> From: spammer@example.net
        S>
        S> .
        S< DELE 2
        S> +OK deleted
        # A failed header read leaves the message alone.
        S< TOP 3 0
        S> -ERR gone
        S< STAT
        S> +OK 2 400
        C< +OK 2 400
        C> LIST
        S< LIST
        S> +OK
        S> 1 100
        S> 3 300
        S> .
        C< +OK 2 400
        C< 1 100
        C< 2 300
        C< .
        C> TOP 2 0
        S< TOP 3 1
        S> +OK
        S> Subject: three
        S>
        S> body
        S> .
        C< +OK
        C< Subject: three
        C<
        C< .
        C> DELE 2
        S< DELE 3
        S> +OK
        C< +OK
        C> RETR 3
        C< -ERR Unknown message number
    )" + testsupport::kQuitTranscript));
    EXPECT_EQ(1, port_->GetWhiteList().Find("friend@example.org")->HitCount);
    EXPECT_EQ(1, port_->GetBlackList().Find("spammer@example.net")->HitCount);
    std::vector<std::pair<int32_t, int32_t>> checks;
    for (const auto& r : window_->progress) {
        if (r.Caption == "Checking message headers...") checks.push_back({r.Current, r.Total});
    }
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {2, 3}, {3, 3}}), checks);
    EXPECT_NE(std::string::npos, LogText().find("| CLIENT | DELE 2\r\n\r\n"));
}

// RSET undoes every deletion of the session on the server, so the table
// shows those messages again; the purge's own deletions are made again.
TEST_F(Listing, RsetRestoresWhatTheSessionDeleted) {
    Released(50);
    port_->Settings.DeleteBlacklisted = true;
    port_->GetBlackList().AddAddress("spammer@example.net");
    EXPECT_TRUE(Play(kGreeting + R"(
        C> LIST
        S< LIST
        S> +OK
        S> 1 100
        S> 2 200
        S> 3 300
        S> .
        C< +OK 4 600
        C< 1 100
        C< 2 200
        C< 3 300
        C< 4 50
        C< .
        C> STAT
        S< CAPA
        S> +OK
        S> TOP
        S> .
        S< TOP 1 0
        S> +OK
        S> From: a@example.org
        S>
        S> .
        S< TOP 2 0
        S> +OK
        S> From: spammer@example.net
        S>
        S> .
        S< DELE 2
        S> +OK
        S< TOP 3 0
        S> +OK
        S> From: c@example.org
        S>
        S> .
        S< STAT
        S> +OK 2 400
        C< +OK 3 450
        C> DELE 1
        S< DELE 1
        S> +OK
        C< +OK
        C> DELE 4
        C< +OK
        # Refused: nothing comes back.
        C> RSET
        S< RSET
        S> -ERR not now
        C< -ERR not now
        C> LIST
        S< LIST
        S> +OK
        S> 3 300
        S> .
        C< +OK 1 300
        C< 3 300
        C< .
        C> RSET
        S< RSET
        S> +OK maildrop has 3 messages
        S< DELE 2
        S> +OK
        C< +OK maildrop has 3 messages
        C> LIST
        S< LIST
        S> +OK
        S> 1 100
        S> 3 300
        S> .
        C< +OK 3 400
        C< 1 100
        C< 3 300
        C< 4 50
        C< .
        C> LIST 1
        S< LIST 1
        S> +OK 1 100
        C< +OK 1 100
        C> LIST 4
        C< +OK 4 50
        C> LIST 2
        C< -ERR Unknown message number
    )" + testsupport::kQuitTranscript));
}

TEST_F(Listing, NoPurgeWithoutTopOrWithTheOptionOff) {
    struct Case {
        const char* name;
        bool option;
        const char* capa;  // the server's answer to the proxy's CAPA at STAT
    };
    const Case cases[] = {
        {"server without TOP", true, "S< CAPA\nS> +OK\nS> UIDL\nS> .\n"},
        {"server without CAPA", true, "S< CAPA\nS> -ERR unknown command\n"},
        {"option off", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port_->Settings.DeleteBlacklisted = c.option;
        window_->progress.clear();
        EXPECT_TRUE(Play(kGreeting + "C> STAT\n" + c.capa + R"(
            S< STAT
            S> +OK 1 10
            C< +OK 1 10
        )" + testsupport::kQuitTranscript));
        // No header was checked.
        ASSERT_EQ(1u, window_->progress.size());
        EXPECT_EQ("Receiving messages...", window_->progress[0].Caption);
    }
}

// UIDL reaches the client as the server sends it: what has come goes out
// before the proxy waits for more, with the released entries at the end, so
// that no listing is held whole however long it is.
TEST_F(Listing, UidlLinesReachTheClientAsTheyCome) {
    const std::string r3 = Released(50);
    EXPECT_TRUE(Play(kGreeting + R"(
        C> UIDL
        S< LIST
        S> +OK
        S> 1 100
        S> 2 200
        S> .
        S< UIDL
        S> +OK
        C< +OK 3 messages
        S> 1 aaa
        C< 1 aaa
        # Not the client's to see: the table does not hold it.
        S> 5 eee
        S> 2 bbb
        C< 2 bbb
        S> .
        C< 3 )" + r3 +
                     R"(
        C< .
    )" + testsupport::kQuitTranscript));
}

// A listing beyond the table's bound is refused with -ERR whichever command
// needed it, the rest of it is never read, and the session ends without a
// QUIT to the server, so that nothing of the session is committed there.
TEST_F(Listing, AListingBeyondTheBoundEndsTheSession) {
    for (const char* command :
         {"LIST", "UIDL", "RETR 1", "TOP 1 0", "DELE 1", "LIST 1", "UIDL 1"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(Play(kGreeting + "C> " + command + R"(
            S< LIST
            S> +OK
            S> 1 100
            S> )" + kBeyondBound +
                         R"(
            C< )" + kRefusal +
                         "\n"));
    }
}

// Against a scripted server: a mailbox of many messages listed whole (twice,
// the second time from the server's current listing), then a session whose
// listing goes beyond the bound, then the listener serves the next session.
TEST_F(Listing, TheNextSessionIsServedAfterAListingBeyondTheBound) {
    constexpr uint32_t kMany = 100000;
    std::string many = "+OK\r\n";
    uint64_t octets = 0;
    for (uint32_t i = 1; i <= kMany; ++i) {
        many += std::to_string(i) + " " + std::to_string(1000 + i) + "\r\n";
        octets += 1000 + i;
    }
    many += ".\r\n";
    std::atomic<int> sessions{0};
    FakePop3Server server([&](FakePeer& p) {
        const bool beyond = ++sessions == 2;
        p.SendLine("+OK fake ready");
        p.Expect("CAPA");
        p.SendLine("-ERR");
        for (int listings = beyond ? 1 : 2; listings > 0; --listings) {
            p.Expect("LIST");
            p.Send(beyond ? "+OK\r\n1 100\r\n" + kBeyondBound + "\r\n3 300\r\n.\r\n" : many);
        }
        if (beyond) {
            EXPECT_TRUE(p.WaitForClose());
            return;
        }
        p.Expect("QUIT");
        p.SendLine("+OK bye");
    });
    auto listener = StartListener(server.Port());
    for (int session = 1; session <= 3; ++session) {
        SCOPED_TRACE(session);
        WhilePumping([&] {
            LineClient c(listener->LocalPort());
            EXPECT_EQ("+OK fake ready", c.Read());
            if (session == 2) {
                EXPECT_EQ(kRefusal, c.Ask("LIST"));
                EXPECT_TRUE(c.ClosedWithoutMore());
                return;
            }
            for (int listing = 0; listing < 2; ++listing) {
                EXPECT_EQ("+OK " + std::to_string(kMany) + " " + std::to_string(octets),
                          c.Ask("LIST"));
                const std::vector<std::string> lines = c.ReadBody();
                ASSERT_EQ(kMany + 1, lines.size());
                EXPECT_EQ("1 1001", lines.front());
                EXPECT_EQ(std::to_string(kMany) + " " + std::to_string(1000 + kMany),
                          lines[kMany - 1]);
            }
            EXPECT_EQ("+OK bye", c.Ask("QUIT"));
        });
        WaitForSessionEnd(static_cast<size_t>(session));
    }
    const std::vector<std::string> got = server.Received();
    EXPECT_EQ(2, std::count(got.begin(), got.end(), "QUIT"));
}

}  // namespace
