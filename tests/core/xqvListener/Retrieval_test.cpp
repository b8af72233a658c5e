// RETR through the proxy against a scripted mailbox (and one transcript): what
// the client receives for good mail, for each kind of spam and for released
// mail, what is stored, and how the failures of the server leave the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/files/StorageProblem.h"
#include "shared/xqvUtils/Cipher.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "support/FakePop3Server.h"
#include "support/ListenerFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FakePop3Server;
using testsupport::LineClient;

using Lines = std::vector<std::string>;

// The text of a message given as its lines (no dot stuffing), CR LF after each.
std::string Text(const Lines& lines) {
    // Each line gets CR LF, so {"a", ""} gives "a\r\n\r\n", 5 octets; this is the unstuffed text
    // whose size is listed and stored.
    std::string t;
    for (const auto& l : lines) t += l + "\r\n";
    return t;
}

// A mailbox server: login, CAPA, STAT, LIST, UIDL, RETR n, TOP n k, DELE n,
// NOOP and QUIT over the given messages (their lines unstuffed); sizes may be
// given to list other sizes than the real ones. Its header ends where a real
// server's does (an empty line, or one of CRs alone); padded, it ends a TOP
// that asks for more lines than the message has with one empty line more.
FakePop3Server::Script Mailbox(const std::vector<Lines>& messages,
                               const std::vector<size_t>& sizes = {}, bool padded = false) {
    // The script captures its arguments by value because it runs after Mailbox has returned. The
    // first CAPA is refused with -ERR; later ones are answered from the loop.
    return [messages, sizes, padded](FakePeer& p) {
        p.SendLine("+OK fake ready");
        p.Expect("CAPA");
        p.SendLine("-ERR");
        try {
            for (;;) {
                const std::string line = p.ReadLine();
                if (line == "LIST") {
                    p.SendLine("+OK");
                    for (size_t i = 0; i < messages.size(); ++i) {
                        // A listed size can differ from the real text, which lets a small message
                        // stand on either side of the scan limit.
                        const size_t size = i < sizes.size() ? sizes[i] : Text(messages[i]).size();
                        p.SendLine(std::to_string(i + 1) + " " + std::to_string(size));
                    }
                    p.SendLine(".");
                } else if (line.rfind("RETR ", 0) == 0) {
                    // A number stoul cannot read throws and ends the script through the catch
                    // below.
                    const size_t n = std::stoul(line.substr(5));
                    if (n < 1 || n > messages.size()) {
                        p.SendLine("-ERR no such message");
                        continue;
                    }
                    // The octet count is that of the unstuffed text, whatever was listed.
                    p.SendLine("+OK " + std::to_string(Text(messages[n - 1]).size()) + " octets");
                    for (const auto& l : messages[n - 1])
                        p.SendLine(l.starts_with(".") ? "." + l : l);
                    p.SendLine(".");
                } else if (line.rfind("TOP ", 0) == 0) {
                    const size_t n = std::stoul(line.substr(4));
                    // The count is the last word of the command; stoull takes any count up to
                    // 2^64-1, INT64_MAX included.
                    const uint64_t asked = std::stoull(line.substr(line.rfind(' ') + 1));
                    if (n < 1 || n > messages.size()) {
                        p.SendLine("-ERR no such message");
                        continue;
                    }
                    p.SendLine("+OK top of message follows");
                    bool inBody = false;
                    uint64_t sent = 0;
                    for (const auto& l : messages[n - 1]) {
                        // Body lines are counted only after the header ends. Sent is compared
                        // before it increments, so asked 0 stops at the first body line and asked
                        // 1 after one. For the message {"From", "Subject", "", "SPAMWORD", "two",
                        // "three"} asked 1, the reply is the header, the empty line and
                        // "SPAMWORD".
                        if (inBody && sent++ == asked) break;
                        p.SendLine(l.starts_with(".") ? "." + l : l);
                        // A line that is empty or made only of CRs, such as "\r\r", ends the
                        // header.
                        if (l.find_first_not_of('\r') == std::string::npos) inBody = true;
                    }
                    // Sent stays at or under asked only when the loop ran out of lines rather than
                    // breaking, that is when every body line went out. With 3 body lines, asked 3
                    // pads and asked 2 does not. A message without an empty line never enters the
                    // body, so with sent 0 even asked 0 pads.
                    if (padded && sent <= asked) p.SendLine("");
                    p.SendLine(".");
                } else if (line.rfind("DELE ", 0) == 0) {
                    // Nothing is removed: DELE only answers, so later sessions see the same
                    // messages.
                    p.SendLine("+OK deleted");
                } else if (line == "CAPA") {
                    for (const char* l : {"+OK", "TOP", "UIDL", "USER", "."}) p.SendLine(l);
                } else if (line.rfind("USER ", 0) == 0 || line == "NOOP") {
                    p.SendLine("+OK");
                } else if (line.rfind("PASS ", 0) == 0) {
                    p.SendLine("+OK logged in");
                } else if (line == "STAT") {
                    size_t total = 0;
                    for (size_t i = 0; i < messages.size(); ++i)
                        total += i < sizes.size() ? sizes[i] : Text(messages[i]).size();
                    p.SendLine("+OK " + std::to_string(messages.size()) + " " +
                               std::to_string(total));
                } else if (line == "UIDL") {
                    p.SendLine("+OK");
                    for (size_t i = 0; i < messages.size(); ++i)
                        p.SendLine(std::to_string(i + 1) + " uid-" + std::to_string(i + 1));
                    p.SendLine(".");
                } else if (line == "QUIT") {
                    p.SendLine("+OK bye");
                    // Returning ends the script, and with it the server side of the session.
                    return;
                } else {
                    p.SendLine("-ERR unknown");
                }
            }
        } catch (const std::exception&) {
            // The proxy hung up.
        }
    };
}

// The dotted lines ".", ".." and ".leading dot" test stuffing in both directions; unstuffed, a
// lone "." would end the reply early.
const Lines kFriendMail = {"From: Friend <friend@example.org>",
                           "To: me@example.org",
                           "Subject: dots",
                           "",
                           ".leading dot",
                           ".",
                           "..",
                           "last"};

// The replacement's lines after its "+OK  <size>" line, with the Date line's
// value left to a pattern.
const Lines kReplacementLines = {"To: You",
                                 "From: \"Your Anti-Spam program\" <quillon@localhost>",
                                 "Subject: This is a Spam replacement message",
                                 "Content-Type: text",
                                 "Date: *",
                                 "",
                                 "This is a Spam replacement message.",
                                 "",
                                 "Original message has been either permanently deleted (if",
                                 "the sender was on your Blacklist) or temporarely placed",
                                 "in Quarantine for yor review.",
                                 "",
                                 "",
                                 "If you found this message in your Inbox, please",
                                 "create a message rule in your E-mail cllient software to",
                                 "delete messages like this.",
                                 "."};

// Fixture for fetches through the listener. Its constructor puts an executable scoring script
// where the program looks for its scorer, so SPAMWORD alone decides what is scored as spam.
class Retrieval : public testsupport::ListenerTest {
  protected:
    Retrieval() {
        // A scorer that calls spam whatever holds the word SPAMWORD.
        const std::string scorer = ProgramFolder() + "spamassassin";
        // The script reads the message on standard input and prints the flag header only when grep
        // finds SPAMWORD; it always exits 0, so only that output tells spam.
        testsupport::WriteFile(
            scorer, "#!/bin/sh\ngrep -q SPAMWORD && echo 'X-Flag: FLQNP_SPAM'\nexit 0\n");
        // owner_all includes execute, which the script needs in order to run.
        fs::permissions(scorer, fs::perms::owner_all);
    }

    // One session: LIST, then RETR of each number, then QUIT; each RETR's reply
    // (status line and body).
    std::vector<Lines> Fetch(int port, const std::vector<int>& numbers) {
        // The listener forwards to the fake server's port; the client talks to the listener's own
        // port inside WhilePumping.
        auto listener = StartListener(port);
        std::vector<Lines> replies;
        WhilePumping([&] {
            LineClient c(listener->LocalPort());
            c.Read();
            c.Send("LIST");
            // The listing is read and dropped.
            c.ReadBody();
            for (int n : numbers) {
                Lines reply{c.Ask("RETR " + std::to_string(n))};
                // Only a +OK reply has a body; reading one after -ERR would wait for lines that
                // never come.
                if (reply[0].starts_with("+OK")) {
                    for (auto& l : c.ReadBody()) reply.push_back(l);
                }
                replies.push_back(reply);
            }
            c.Ask("QUIT");
        });
        // The session has ended before the replies are returned, so the checks that follow see the
        // end of the session.
        WaitForSessionEnd();
        return replies;
    }

    static void ExpectReplacement(const Lines& reply) {
        // The reply holds the status line plus one entry per expected line, the closing "."
        // included.
        ASSERT_EQ(kReplacementLines.size() + 1, reply.size());
        std::string text;
        for (size_t i = 1; i < reply.size(); ++i) text += reply[i] + "\r\n";
        // The text is rebuilt from every line after the status, the final ".\r\n" counted, so 3 is
        // taken off. The status has two spaces before the octet count, unlike a server's "+OK n
        // octets".
        EXPECT_EQ("+OK  " + std::to_string(text.size() - 3), reply[0]);
        for (size_t i = 0; i < kReplacementLines.size(); ++i) {
            if (kReplacementLines[i] == "Date: *") {
                // Any date passes if it has the shape: day without a leading zero, four-digit
                // year, and a signed four-digit offset, so the test does not hang on the zone or
                // the clock.
                EXPECT_TRUE(std::regex_match(
                    reply[i + 1],
                    std::regex(R"(Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9]\d? )"
                               R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} )"
                               R"(\d\d:\d\d:\d\d [+-]\d{4})")))
                    << reply[i + 1];
            } else {
                EXPECT_EQ(kReplacementLines[i], reply[i + 1]);
            }
        }
    }

    std::string StoredBody(const xqvXMLStorage::TFolderRow& row) {
        // The body file is not plain text: CipherStream is run over it in place and must succeed
        // before the caller compares it with the message.
        std::string body = testsupport::ReadFile(row.BodyPath);
        EXPECT_TRUE(xqvUtils::CipherStream(&body, false));
        return body;
    }

    // The 1327 counts posted, the session's closing 0, 0 left out.
    std::vector<std::pair<int64_t, int64_t>> Counts() const {
        std::vector<std::pair<int64_t, int64_t>> counts;
        for (const auto& m : window_->messages) {
            // Each posting is taken as a pair (WParam, LParam). The tests expect (1, 0) for a
            // delivered message and (0, 1) for spam.
            if (m.Msg == platform::messages::WM_MAIL_STATS && (m.WParam || m.LParam))
                counts.push_back({m.WParam, m.LParam});
        }
        return counts;
    }
};

// The session log is off by default: each case runs with it on and off.
class RetrievalEitherLog : public Retrieval, public ::testing::WithParamInterface<bool> {
  protected:
    // The parameter is set before each test body runs, so each test runs once with the session log
    // on and once with it off.
    RetrievalEitherLog() { port_->Settings.LogSessions = GetParam(); }

    // The storage notices about path so far.
    static std::vector<std::string> NoticesAbout(const std::string& path) {
        std::vector<std::string> reasons;
        // Only notices whose path is exactly the given one count, so a notice about a subfolder is
        // not matched.
        for (const auto& p : platform::files::StorageProblems())
            if (p.Path == path) reasons.push_back(p.Reason);
        return reasons;
    }
};

// White-listed mail: the client gets the original under the proxy's own status line, and one
// delivery-log row keeps it.
TEST_P(RetrievalEitherLog, GoodMailIsDeliveredByteForByteAndLogged) {
    port_->GetWhiteList().AddAddress("friend@example.org");
    FakePop3Server server(Mailbox({kFriendMail}));
    const auto replies = Fetch(server.Port(), {1});
    const std::string text = Text(kFriendMail);
    ASSERT_EQ(1u, replies.size());
    // Stuffed again on the way out, so the client reads the server's own lines.
    EXPECT_EQ((Lines{"+OK  " + std::to_string(text.size()), "From: Friend <friend@example.org>",
                     "To: me@example.org", "Subject: dots", "", "..leading dot", "..", "...",
                     "last", "."}),
              replies[0]);

    const auto rows = port_->GetDeliveryLog().GetRows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Friend <friend@example.org>", rows[0].From);
    EXPECT_EQ("me@example.org", rows[0].To);
    EXPECT_EQ("dots", rows[0].Subject);
    EXPECT_EQ(testsupport::kAccountUID, rows[0].AccountId);
    // The stored copy is the unstuffed text, byte for byte.
    EXPECT_EQ(text, StoredBody(rows[0]));
    EXPECT_EQ(0u, port_->GetQuarantine().Count());
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{1, 0}}), Counts());
    // Counted once by the black-list test, which consults the white list after
    // it, and once by the white-list test.
    EXPECT_EQ(2, port_->GetWhiteList().Find("friend@example.org")->HitCount);

    // With the log on, the status line with its size and a marker in place of the message lines
    // are written, but no line of the message: "leading dot" is absent.
    if (GetParam()) {
        const std::string log = LogText();
        EXPECT_NE(std::string::npos,
                  log.find("| SERVER | +OK " + std::to_string(text.size()) + "\r\n"));
        EXPECT_NE(std::string::npos, log.find("| SERVER | ******* MESSAGE *******\r\n"));
        EXPECT_NE(std::string::npos, log.find("| DEBUG  | MESSAGE WHITELISTED\r\n"));
        EXPECT_EQ(std::string::npos, log.find("leading dot"));
    } else {
        // With the log off, no log file is created at all.
        EXPECT_FALSE(fs::exists(logPath_));
    }
    // Nothing of the message is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(xqvUtils::GetTempFolder()));
}

// Each case sets its options and sends one message; whatever the options, the client always gets
// the replacement and the spam count goes up by one.
TEST_P(RetrievalEitherLog, SpamIsReplacedAndQuarantinedOrDroppedByTheOptions) {
    struct Case {
        const char* name;
        Lines message;
        bool deleteBlacklisted;
        bool useQuarantine;
        const char* reason;  // null: not stored
    };
    const Lines blackFrom = {"From: Spammer <spammer@example.net>", "Subject: buy", "", "now"};
    const Lines blackSecondReplyTo = {"From: someone@example.org",
                                      "Reply-To: a@example.org, spammer@example.net",
                                      "Subject: buy", "", "now"};
    const Lines onBothLists = {"From: both@example.org", "Subject: hi", "", "there"};
    const Lines scored = {"From: x@example.com", "Subject: offer", "", "SPAMWORD"};
    const Lines blackBehindJunk = {"X Junk: v", "From: Spammer <spammer@example.net>",
                                   "Subject: buy", "", "now"};
    const std::vector<Case> cases = {
        {"black-listed From", blackFrom, false, true, "Blacklisted sender"},
        {"second Reply-To black-listed", blackSecondReplyTo, false, true, "Blacklisted sender"},
        {"black-listed From behind a line that starts no field", blackBehindJunk, false, true,
         "Blacklisted sender"},
        {"on both lists: the black list wins", onBothLists, false, true, "Blacklisted sender"},
        {"black-listed, deleted on the server instead", blackFrom, true, true, nullptr},
        {"scored spam", scored, false, true, "SPAM threshold reached"},
        {"scored spam, quarantine off", scored, false, false, nullptr},
        {"black-listed with the quarantine off is still stored", blackFrom, false, false,
         "Blacklisted sender"},
    };
    port_->GetBlackList().AddAddress("spammer@example.net");
    port_->GetBlackList().AddAddress("both@example.org");
    port_->GetWhiteList().AddAddress("both@example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port_->Settings.DeleteBlacklisted = c.deleteBlacklisted;
        port_->Settings.UseQuarantine = c.useQuarantine;
        // Cleared per case so Counts sees this fetch only.
        window_->messages.clear();
        // The quarantine keeps its rows across cases, so growth is measured from this count.
        const size_t before = port_->GetQuarantine().Count();
        FakePop3Server server(Mailbox({c.message}));
        const auto replies = Fetch(server.Port(), {1});
        ASSERT_EQ(1u, replies.size());
        ExpectReplacement(replies[0]);
        EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0, 1}}), Counts());
        EXPECT_EQ(0u, port_->GetDeliveryLog().Count());
        const auto rows = port_->GetQuarantine().GetRows();
        // A case with a reason expects one new row with that reason and the unstuffed text as its
        // body; a null reason expects no new row.
        if (c.reason) {
            ASSERT_EQ(before + 1, rows.size());
            EXPECT_EQ(c.reason, rows.back().Reason);
            EXPECT_EQ(Text(c.message), StoredBody(rows.back()));
        } else {
            EXPECT_EQ(before, rows.size());
        }
    }
    // Zero after every case: once the black list matches, the white-list hit count is not raised.
    EXPECT_EQ(0, port_->GetWhiteList().Find("both@example.org")->HitCount);
}

// The sender the port's settings name is the replacement's, read at each
// replacement; one that could bend the header gives way to the default.
TEST_P(RetrievalEitherLog, TheReplacementNamesTheSenderSet) {
    const Lines blackFrom = {"From: Spammer <spammer@example.net>", "Subject: buy", "", "now"};
    port_->GetBlackList().AddAddress("spammer@example.net");
    // The second sender holds CR LF, which would start a new header line, so the default is shown
    // instead.
    for (const auto& [set, shown] : std::vector<std::pair<std::string, std::string>>{
             {"filter@desktop.local", "filter@desktop.local"},
             {"a@b\r\nBcc: victim@example.org", "quillon@localhost"}}) {
        SCOPED_TRACE(set);
        port_->Settings.ReplacementSender = set;
        FakePop3Server server(Mailbox({blackFrom}));
        const auto replies = Fetch(server.Port(), {1});
        ASSERT_EQ(1u, replies.size());
        ASSERT_LT(2u, replies[0].size());
        // Entry 0 is the status and entry 1 "To: You", so entry 2 is the From line.
        EXPECT_EQ("From: \"Your Anti-Spam program\" <" + shown + ">", replies[0][2]);
    }
}

// Only the listed sizes matter here: both texts are far under 1024 octets, but they are listed at
// 1024 and 1025. The one listed at exactly the limit is examined; the one listed one octet over is
// not.
TEST_P(RetrievalEitherLog, TheScanLimitDecidesWhatIsExamined) {
    port_->Settings.Scan.DontScan = true;
    port_->Settings.Scan.SizeLimit = 1 * 1024;  // 1024 octets
    const Lines atLimit = {"From: x@example.com", "Subject: at", "", "SPAMWORD"};
    const Lines over = {"From: x@example.com", "Subject: over", "", "SPAMWORD", ".dot"};
    FakePop3Server server(Mailbox({atLimit, over}, {1024, 1025}));
    const auto replies = Fetch(server.Port(), {1, 2});
    ASSERT_EQ(2u, replies.size());
    ExpectReplacement(replies[0]);
    // Over the limit: the server's own reply, unexamined and uncounted.
    EXPECT_EQ((Lines{"+OK " + std::to_string(Text(over).size()) + " octets", "From: x@example.com",
                     "Subject: over", "", "SPAMWORD", "..dot", "."}),
              replies[1]);
    // Only the examined message is counted, as spam.
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0, 1}}), Counts());
    const auto rows = port_->GetDeliveryLog().GetRows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("over", rows[0].Subject);
    // The unexamined message still goes to the delivery log, SPAMWORD and all.
    EXPECT_EQ(Text(over), StoredBody(rows[0]));
    if (GetParam()) {
        // The unexamined body does not reach the session log either.
        EXPECT_EQ(std::string::npos, LogText().find("SPAMWORD"));
    }
}

// Lines end at CR LF only: a lone LF is data, kept for the client and the
// store, and a "." before one ends nothing.
TEST_P(RetrievalEitherLog, ABareLfIsDataNotALineEnd) {
    port_->GetWhiteList().AddAddress("friend@example.org");
    const Lines message = {"From: Friend <friend@example.org>",
                           "Subject: lf",
                           "",
                           "one\ntwo",
                           "x\n.",
                           ".\nnot the end",
                           "end"};
    // Listed at 100 octets the message is examined, and at 5000 it passes through; the bare LFs
    // must survive both paths.
    for (const bool examined : {true, false}) {
        SCOPED_TRACE(examined ? "examined" : "passed through");
        port_->Settings.Scan.DontScan = !examined;
        port_->Settings.Scan.SizeLimit = 1 * 1024;
        FakePop3Server server(Mailbox({message}, {examined ? 100u : 5000u}));
        auto listener = StartListener(server.Port());
        WhilePumping([&] {
            LineClient c(listener->LocalPort());
            c.Read();
            EXPECT_TRUE(c.Ask("RETR 1").starts_with("+OK"));
            Lines body = message;
            // Only the line ".\nnot the end" begins with a dot; "x\n." ends in one after an LF,
            // which is not a line start and gets no stuffing.
            body[5] = "." + body[5];  // stuffed again on the way out
            body.push_back(".");
            EXPECT_EQ(body, c.ReadBody());
            // A NOOP answered in turn shows that no part of the body was left unread or read as a
            // reply.
            EXPECT_EQ("+OK", c.Ask("NOOP"));  // the stream is still in step
            c.Ask("QUIT");
        });
        WaitForSessionEnd();
        const auto rows = port_->GetDeliveryLog().GetRows();
        // Both runs add a row, so the last one is this run's.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(Text(message), StoredBody(rows.back()));
    }
}

TEST_P(RetrievalEitherLog, ProgressRecordOfARetr) {
    // Listed sizes 100 and 300 make a total of 400; only message 2 is fetched.
    FakePop3Server server(Mailbox({{"Subject: a", "", "1"}, {"Subject: b", "", "2"}}, {100, 300}));
    Fetch(server.Port(), {2});
    ASSERT_FALSE(window_->progress.empty());
    // The first progress record has the listing's total (100 + 300) and message 2's listed size as
    // its current position.
    EXPECT_EQ("Receiving messages...", window_->progress[0].Caption);
    EXPECT_EQ(400, window_->progress[0].Total);
    EXPECT_EQ(300, window_->progress[0].Current);
}

TEST_P(RetrievalEitherLog, RefusedAndBrokenFetches) {
    // The server refuses RETR 1, then sends the status and one line of RETR 2 and closes in the
    // middle of the reply.
    FakePop3Server refusing([](FakePeer& p) {
        p.SendLine("+OK fake ready");
        p.Expect("CAPA");
        p.SendLine("-ERR");
        p.Expect("LIST");
        for (const char* l : {"+OK", "1 10", "2 10", "."}) p.SendLine(l);
        p.Expect("RETR 1");
        p.SendLine("-ERR locked");
        p.Expect("NOOP");
        p.SendLine("+OK");
        p.Expect("RETR 2");
        p.SendLine("+OK");
        p.SendLine("Subject: cut");
        p.Close();
    });
    auto listener = StartListener(refusing.Port());
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        c.Read();
        c.Send("LIST");
        c.ReadBody();
        // The client gets the proxy's generic error, not the server's "-ERR locked".
        EXPECT_EQ("-ERR Unable to fetch message", c.Ask("RETR 1"));
        EXPECT_EQ("+OK", c.Ask("NOOP"));  // the session goes on after a refusal
        // A transfer cut short leaves the server out of step: the session ends.
        EXPECT_EQ("-ERR Unable to fetch message", c.Ask("RETR 2"));
        // After the cut, the proxy closes the client's connection too, with nothing sent after the
        // error.
        EXPECT_TRUE(c.ClosedWithoutMore());
    });
    WaitForSessionEnd();
    if (GetParam()) {
        EXPECT_NE(std::string::npos, LogText().find("| DEBUG  | Err 1604: "));
    }
    // Neither store gains a row from a refused or broken fetch.
    EXPECT_EQ(0u, port_->GetDeliveryLog().Count() + port_->GetQuarantine().Count());
}

TEST_P(RetrievalEitherLog, RefusedOverSizeMessageLeavesTheSessionRunning) {
    // The proxy asks for the listing on its own before its RETR. The message is listed at 999999
    // octets, and the server's refusal reaches the client word for word, not as the generic error
    // above. NOOP and QUIT then pass through as usual.
    EXPECT_TRUE(Play(R"(
        S> +OK fake ready
        S< CAPA
        S> -ERR
        C< +OK fake ready
        C> RETR 1
        S< LIST
        S> +OK
        S> 1 999999
        S> .
        S< RETR 1
        S> -ERR locked
        C< -ERR locked
        C> NOOP
        S< NOOP
        S> +OK
        C< +OK
        C> QUIT
        S< QUIT
        S> +OK
        C< +OK
    )"));
    EXPECT_EQ(0u, port_->GetDeliveryLog().Count());
}

TEST_P(RetrievalEitherLog, BadNumbersNeverReachTheTable) {
    FakePop3Server server(Mailbox({{"Subject: a", "", "1"}}));
    auto listener = StartListener(server.Port());
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        c.Read();
        // RETR makes its own listing first.
        for (const char* bad : {"RETR 0", "RETR -1", "RETR 2", "RETR x", "RETR", "RETR 99999999999",
                                "RETR 99999999999999999999999"}) {
            // Zero, negative, past the end, non-numeric, missing and too-large numbers are all
            // answered by the proxy itself; none reaches the server as RETR.
            EXPECT_EQ("-ERR Unknown message number", c.Ask(bad)) << bad;
        }
        EXPECT_TRUE(c.Ask("RETR 1").starts_with("+OK  "));
        c.ReadBody();
        c.Ask("QUIT");
    });
    WaitForSessionEnd();
    if (GetParam()) {
        EXPECT_NE(std::string::npos, LogText().find("| DEBUG  | 498: "));
    }
    // The record of RETR 1 spans the table: one entry, never grown.
    ASSERT_FALSE(window_->progress.empty());
    // The one progress record's total is the size of the single message, so no bad number added to
    // it.
    EXPECT_EQ(static_cast<int32_t>(Text({"Subject: a", "", "1"}).size()),
              window_->progress.front().Total);
    const auto got = server.Received();
    // However many RETRs came, the server was asked for its listing only once.
    EXPECT_EQ(1, std::count(got.begin(), got.end(), "LIST"));
}

TEST_P(RetrievalEitherLog, ReleasedMessageIsServedThenMovesToTheDeliveryLog) {
    // Two released rows: the first has a body, and the body file of the second is removed, so it
    // is numbered 3 and cannot be served.
    const std::string file = env_.Path("released.eml");
    const Lines released = {"From: Friend <friend@example.org>", "Subject: back", "", ".dotted",
                            "body"};
    testsupport::WriteFile(file, Text(released));
    auto& q = port_->GetQuarantine();
    q.AddMessage("Friend <friend@example.org>", "me", "back", {}, file, testsupport::kAccountUID,
                 "SPAM threshold reached");
    ASSERT_TRUE(q.ReleaseForDelivery(q.GetRows().back().IdText(), false));
    // A second released row whose body has gone.
    q.AddMessage("x", "me", "gone", {}, file, testsupport::kAccountUID, "SPAM threshold reached");
    ASSERT_TRUE(q.ReleaseForDelivery(q.GetRows().back().IdText(), false));
    fs::remove(q.GetRows().back().BodyPath);

    FakePop3Server server(Mailbox({{"Subject: a", "", "1"}}));
    auto listener = StartListener(server.Port());
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        c.Read();
        // The server has one message, so released mail is numbered after it: the first released
        // row is 2. TOP gives its header and one body line, stuffed.
        EXPECT_EQ("+OK", c.Ask("TOP 2 1"));
        EXPECT_EQ(
            (Lines{"From: Friend <friend@example.org>", "Subject: back", "", "..dotted", "."}),
            c.ReadBody());
        // RETR of released mail has a server-style status with the unstuffed size and "octets".
        EXPECT_EQ("+OK " + std::to_string(Text(released).size()) + " octets", c.Ask("RETR 2"));
        EXPECT_EQ((Lines{"From: Friend <friend@example.org>", "Subject: back", "", "..dotted",
                         "body", "."}),
                  c.ReadBody());
        // A released row whose body file is gone gets its own error, not a reply made up from
        // nothing.
        EXPECT_EQ("-ERR Protocol error - no message", c.Ask("RETR 3"));
        // Its row stays until the session ends: asked again, it comes again.
        EXPECT_EQ("+OK " + std::to_string(Text(released).size()) + " octets", c.Ask("RETR 2"));
        c.ReadBody();
        c.Ask("QUIT");
    });
    WaitForSessionEnd();
    // After the session both released rows are gone from the quarantine, the one without a body
    // included.
    EXPECT_EQ(0u, q.Count());
    const auto rows = port_->GetDeliveryLog().GetRows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("back", rows[0].Subject);
    EXPECT_EQ(Text(released), StoredBody(rows[0]));
    // Released mail is not counted again.
    EXPECT_TRUE(Counts().empty());
    const auto got = server.Received();
    // Released mail comes from the quarantine: the server never receives RETR 2.
    EXPECT_EQ(got.end(), std::find(got.begin(), got.end(), "RETR 2"));
}

// A released message has its only copy in the quarantine: its row goes once
// the client had the whole message and the delivery log keeps it, or, when
// the log cannot keep it (over its limit, a folder that fails), once the
// session in which it went out ends with QUIT. A client that resets, whether
// it read all or part of it, finds it again at its next session; one that
// fetches it with a TOP of the whole message, as fetchmail does, has
// retrieved it.
TEST_P(RetrievalEitherLog, AReleasedRowGoesOnlyOnceItsMessageIsSafeElsewhere) {
    // The large message is over the delivery log's limit, so it can never go there; the small one
    // can.
    Lines small = {"From: Friend <friend@example.org>", "Subject: back", "", "short"};
    Lines large = {"From: Friend <friend@example.org>", "Subject: back", ""};
    for (int i = 0; i < 4000; ++i)
        large.push_back("line " + std::to_string(i) + std::string(40, 'x'));
    ASSERT_GT(Text(large).size(), *port_->Settings.DeliveryLogLimit);
    const auto fetchWhole = [](LineClient& c) {
        EXPECT_TRUE(c.Ask("RETR 1").starts_with("+OK "));
        c.ReadBody();
    };
    // As fetchmail fetches: a TOP with a count past any body, then DELE.
    const auto fetchmail = [](LineClient& c) {
        EXPECT_TRUE(c.Ask("TOP 1 99999999").starts_with("+OK "));
        c.ReadBody();
        EXPECT_EQ("+OK", c.Ask("DELE 1"));
    };
    // stays: whether the row and its body file are still there after the session; logged: the
    // delivery-log rows gained.
    struct Case {
        const char* name;
        const Lines* message;
        std::function<void(LineClient&)> fetch;
        bool quit;  // else the client resets
        bool logFails = false;
        bool stays;
        size_t logged;  // rows the delivery log gains
    };
    const Case cases[] = {
        {"large, read whole, then reset", &large, fetchWhole, false, false, true, 0},
        {"large, part read, then reset", &large,
         [](LineClient& c) {
             EXPECT_TRUE(c.Ask("RETR 1").starts_with("+OK "));
             for (int i = 0; i < 5; ++i) c.Read();
         },
         false, false, true, 0},
        {"large, read whole, then QUIT", &large, fetchWhole, true, false, false, 0},
        {"large, as fetchmail fetches it", &large, fetchmail, true, false, false, 0},
        {"small, read whole, then reset", &small, fetchWhole, false, false, false, 1},
        {"small, as fetchmail fetches it", &small, fetchmail, true, false, false, 1},
        {"small, the log fails, then reset", &small, fetchWhole, false, true, true, 0},
        {"small, the log fails, then QUIT", &small, fetchWhole, true, true, false, 0},
        {"small, TOP of a part, then QUIT", &small,
         [](LineClient& c) {
             EXPECT_EQ("+OK", c.Ask("TOP 1 0"));
             EXPECT_EQ((Lines{"From: Friend <friend@example.org>", "Subject: back", "", "."}),
                       c.ReadBody());
         },
         true, false, true, 0},
    };
    const std::string contents = port_->GetDeliveryLog().GetContentsFolder();
    auto& q = port_->GetQuarantine();
    size_t sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = env_.Path("released.eml");
        testsupport::WriteFile(file, Text(*c.message));
        // The quarantine is emptied each case, so the released message is the only one and is
        // numbered 1.
        for (const auto& row : q.GetRows()) q.DeleteById(row.IdText(), false);
        ASSERT_TRUE(q.AddMessage("Friend <friend@example.org>", "me", "back", {}, file,
                                 testsupport::kAccountUID, "SPAM threshold reached"));
        const xqvXMLStorage::TFolderRow row = q.GetRows().back();
        ASSERT_TRUE(q.ReleaseForDelivery(row.IdText(), false));
        const size_t logged = port_->GetDeliveryLog().Count();
        // A file put in place of the contents folder makes every delivery-log write fail until the
        // folder is restored below.
        if (c.logFails) {
            fs::remove_all(contents);
            testsupport::WriteFile(contents, "in the way");
        }
        // An empty mailbox, so the released message is the only one listed.
        FakePop3Server server(Mailbox({}));
        {
            auto listener = StartListener(server.Port());
            WhilePumping([&] {
                LineClient client(listener->LocalPort());
                client.Read();
                c.fetch(client);
                if (c.quit)
                    EXPECT_EQ("+OK bye", client.Ask("QUIT"));
                else
                    client.Reset();
            });
            // The sessions are counted across all cases and passed on, because the same fixture
            // runs two sessions per case.
            WaitForSessionEnd(++sessions);
        }
        if (c.logFails) {
            fs::remove(contents);
            fs::create_directories(contents);
        }
        // Whether the row can still be found and whether its body file exists must agree with
        // stays.
        EXPECT_EQ(c.stays, q.FindPath(testsupport::kAccountUID, row.BodyFileName) != "");
        EXPECT_EQ(c.stays, fs::exists(row.BodyPath));
        EXPECT_EQ(logged + c.logged, port_->GetDeliveryLog().Count());
        // The next session offers what stayed, and only that.
        FakePop3Server again(Mailbox({}));
        auto listener = StartListener(again.Port());
        Lines listed;
        WhilePumping([&] {
            LineClient client(listener->LocalPort());
            client.Read();
            client.Send("LIST");
            listed = client.ReadBody();
            client.Ask("QUIT");
        });
        WaitForSessionEnd(++sessions);
        // The listing has its status line and the closing "."; a released message that stayed adds
        // its one line.
        EXPECT_EQ(c.stays ? 3u : 2u, listed.size());
    }
}

// A TOP whose reply turns out to hold the whole message is a retrieval: it
// gets what RETR gets, also when the count is the very number of the body's
// lines (or 0 for a message without a body). One cut short of the body is
// what the server sends for the client's count, byte for byte.
TEST_P(RetrievalEitherLog, AWholeMessageByTopIsJudgedAsByRetr) {
    // Each case sends one TOP and says what comes back. Replacement or Original means the proxy
    // took the reply for a retrieval; ServersReply means the server's partial reply was passed on
    // as it came.
    enum class Got { Replacement, Original, ServersReply };
    struct Case {
        const char* name;
        Lines message;
        // The large messages are listed at 100 octets, so the scan limit does not pass them
        // through unless a case says otherwise.
        size_t listedSize;  // 0: the real size
        uint64_t bodyLines;
        Got got;
        const char* quarantined;  // the reason; null: nothing quarantined
        bool deliveryLogged;
        std::vector<std::pair<int64_t, int64_t>> counts;
        bool padded = false;   // the server pads its TOP replies
        bool scanAll = false;  // messages over the scan limit are examined too
    };
    const Lines scored = {"From: x@example.com", "Subject: offer", "", "SPAMWORD", "two", "three"};
    const Lines black = {"From: Spammer <spammer@example.net>", "Subject: buy", "", "now"};
    const Lines friendMail = {"From: Friend <friend@example.org>", "Subject: hi", "", ".dot",
                              "bye"};
    const Lines headerOnly = {"From: x@example.com", "Subject: SPAMWORD"};
    // Unlike headerOnly, this message has the empty line, so its body is empty rather than absent.
    const Lines emptyBody = {"From: x@example.com", "Subject: SPAMWORD", ""};
    // Larger than what a reply is held in memory for.
    Lines large = {"From: x@example.com", "Subject: large", ""};
    for (int i = 0; i < 3000; ++i)
        large.push_back(".line " + std::to_string(i) + std::string(40, 'y'));
    large.push_back("SPAMWORD");
    // The header ends at a line of CRs alone, for the server.
    const Lines crHeader = {"From: x@example.com", "Subject: SPAMWORD", "\r\r", "one", "two"};
    // Header lines of about 50 octets, 2000 of them, make a header over 64 KiB, so the header
    // alone is large.
    Lines largeHeader = {"From: x@example.com", "Subject: SPAMWORD"};
    for (int i = 0; i < 2000; ++i)
        largeHeader.push_back("X-Line-" + std::to_string(i) + ": " + std::string(40, 'h'));
    ASSERT_GT(Text(largeHeader).size(), 64u * 1024);
    const std::vector<Case> cases = {
        {"scored spam, as fetchmail asks",
         scored,
         0,
         99999999,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"one body line more asked than there are",
         scored,
         0,
         4,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"black-listed", black, 0, 10, Got::Replacement, "Blacklisted sender", false, {{0, 1}}},
        {"good mail", friendMail, 0, 99999999, Got::Original, nullptr, true, {{1, 0}}},
        {"a header without a body",
         headerOnly,
         0,
         1,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"the header alone, no body",
         headerOnly,
         0,
         0,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"the header alone, an empty body",
         emptyBody,
         0,
         0,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"cut short of the body", scored, 0, 1, Got::ServersReply, nullptr, false, {}},
        {"one line short of the body", scored, 0, 2, Got::ServersReply, nullptr, false, {}},
        {"exactly the body's lines",
         scored,
         0,
         3,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"good mail, exactly its lines", friendMail, 0, 2, Got::Original, nullptr, true, {{1, 0}}},
        {"the largest count a server reads",
         scored,
         0,
         INT32_MAX,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"the largest count",
         scored,
         0,
         INT64_MAX,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"the header alone", scored, 0, 0, Got::ServersReply, nullptr, false, {}},
        {"over the scan limit, whole",
         scored,
         5000,
         99999999,
         Got::ServersReply,
         nullptr,
         true,
         {}},
        {"over the scan limit, exactly its lines",
         scored,
         5000,
         3,
         Got::ServersReply,
         nullptr,
         true,
         {}},
        {"over the scan limit, cut short", scored, 5000, 1, Got::ServersReply, nullptr, false, {}},
        {"over the scan limit, one line short",
         scored,
         5000,
         2,
         Got::ServersReply,
         nullptr,
         false,
         {}},
        {"large, whole",
         large,
         100,
         99999999,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"large, exactly its lines",
         large,
         100,
         3001,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"large, cut short", large, 100, 2999, Got::ServersReply, nullptr, false, {}},
        {"large, one line short", large, 100, 3000, Got::ServersReply, nullptr, false, {}},
        {"large header alone, no body",
         largeHeader,
         100,
         0,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        {"a header ended by CRs alone, alone",
         crHeader,
         0,
         0,
         Got::ServersReply,
         nullptr,
         false,
         {}},
        {"a header ended by CRs alone, one line short",
         crHeader,
         0,
         1,
         Got::ServersReply,
         nullptr,
         false,
         {}},
        {"a header ended by CRs alone, exactly its lines",
         crHeader,
         0,
         2,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}}},
        // One line more than the message has comes back: the listed size tells.
        {"padded, exactly the body's lines",
         scored,
         0,
         3,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}},
         true},
        {"padded, good mail, exactly its lines",
         friendMail,
         0,
         2,
         Got::Original,
         nullptr,
         true,
         {{1, 0}},
         true},
        {"padded, one line short", scored, 0, 2, Got::ServersReply, nullptr, false, {}, true},
        {"padded, as fetchmail asks",
         scored,
         0,
         99999999,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}},
         true},
        {"padded, the header alone of a message without a body",
         headerOnly,
         0,
         0,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}},
         true},
        {"padded, large, exactly its lines",
         large,
         0,
         3001,
         Got::Replacement,
         "SPAM threshold reached",
         false,
         {{0, 1}},
         true,
         true},
        {"padded, large, one line short",
         large,
         0,
         3000,
         Got::ServersReply,
         nullptr,
         false,
         {},
         true,
         true},
        // A size listed too small says nothing of where the message ends.
        {"padded, listed too small, exactly the body's lines",
         scored,
         10,
         3,
         Got::ServersReply,
         nullptr,
         false,
         {},
         true},
    };
    // The scan limit is 1024 octets; cases listed at 5000 pass through unexamined unless scanAll
    // is set.
    port_->GetBlackList().AddAddress("spammer@example.net");
    port_->GetWhiteList().AddAddress("friend@example.org");
    port_->Settings.Scan.DontScan = true;
    port_->Settings.Scan.SizeLimit = 1 * 1024;  // 1024 octets
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_->messages.clear();
        const size_t quarantined = port_->GetQuarantine().Count();
        const size_t logged = port_->GetDeliveryLog().Count();
        port_->Settings.Scan.DontScan = !c.scanAll;
        FakePop3Server server(
            Mailbox({c.message}, {c.listedSize ? c.listedSize : Text(c.message).size()}, c.padded));
        auto listener = StartListener(server.Port());
        Lines reply;
        WhilePumping([&] {
            LineClient client(listener->LocalPort());
            client.Read();
            reply = {client.Ask("TOP 1 " + std::to_string(c.bodyLines))};
            for (auto& l : client.ReadBody()) reply.push_back(l);
            // NOOP answered in turn shows the proxy read exactly the server's reply, even when the
            // padded server added a line.
            EXPECT_EQ("+OK", client.Ask("NOOP"));  // still in step
            client.Ask("QUIT");
        });
        WaitForSessionEnd();
        switch (c.got) {
            case Got::Replacement:
                ExpectReplacement(reply);
                break;
            case Got::Original: {
                // The proxy's own status line, with two spaces and the size of the unstuffed text,
                // then the message stuffed.
                Lines expected{"+OK  " + std::to_string(Text(c.message).size())};
                for (const auto& l : c.message)
                    expected.push_back(l.starts_with(".") ? "." + l : l);
                expected.push_back(".");
                EXPECT_EQ(expected, reply);
                break;
            }
            case Got::ServersReply: {
                // The server's reply is rebuilt with the same counting as Mailbox, from the
                // message and the count asked.
                Lines expected{"+OK top of message follows"};
                bool inBody = false;
                uint64_t sent = 0;
                for (const auto& l : c.message) {
                    if (inBody && sent++ == c.bodyLines) break;
                    expected.push_back(l.starts_with(".") ? "." + l : l);
                    if (l.find_first_not_of('\r') == std::string::npos) inBody = true;
                }
                expected.push_back(".");
                EXPECT_EQ(expected, reply);
                break;
            }
        }
        const auto rows = port_->GetQuarantine().GetRows();
        if (c.quarantined) {
            ASSERT_EQ(quarantined + 1, rows.size());
            EXPECT_EQ(c.quarantined, rows.back().Reason);
            EXPECT_EQ(Text(c.message), StoredBody(rows.back()));
        } else {
            EXPECT_EQ(quarantined, rows.size());
        }
        const auto delivered = port_->GetDeliveryLog().GetRows();
        if (c.deliveryLogged) {
            ASSERT_EQ(logged + 1, delivered.size());
            EXPECT_EQ(Text(c.message), StoredBody(delivered.back()));
        } else {
            EXPECT_EQ(logged, delivered.size());
        }
        EXPECT_EQ(c.counts, Counts());
        if (GetParam()) {
            // Even for the large messages that are not held in memory, SPAMWORD never reaches the
            // session log.
            EXPECT_EQ(std::string::npos, LogText().find("SPAMWORD"));
        }
    }
}

// fetchmail's own sequence without "fetchall": it never sends RETR.
TEST_P(RetrievalEitherLog, FetchmailsSequenceIsFiltered) {
    port_->GetWhiteList().AddAddress("friend@example.org");
    const Lines spam = {"From: x@example.com", "Subject: offer", "", "SPAMWORD"};
    const Lines good = {"From: Friend <friend@example.org>", "Subject: hi", "", "bye"};
    FakePop3Server server(Mailbox({spam, good}));
    auto listener = StartListener(server.Port());
    std::vector<Lines> tops;
    WhilePumping([&] {
        LineClient c(listener->LocalPort());
        c.Read();
        c.Send("CAPA");
        c.ReadBody();
        EXPECT_EQ("+OK", c.Ask("USER alice"));
        EXPECT_EQ("+OK logged in", c.Ask("PASS secret"));
        EXPECT_TRUE(c.Ask("STAT").starts_with("+OK 2 "));
        c.Send("LIST");
        c.ReadBody();
        c.Send("UIDL");
        c.ReadBody();
        for (int n : {1, 2}) {
            // Each message is fetched by a TOP that asks for more lines than any body has, then
            // deleted, so TOP alone must filter.
            Lines reply{c.Ask("TOP " + std::to_string(n) + " 99999999")};
            for (auto& l : c.ReadBody()) reply.push_back(l);
            tops.push_back(reply);
            EXPECT_EQ("+OK deleted", c.Ask("DELE " + std::to_string(n)));
        }
        EXPECT_EQ("+OK bye", c.Ask("QUIT"));
    });
    WaitForSessionEnd();
    ASSERT_EQ(2u, tops.size());
    ExpectReplacement(tops[0]);
    // The good message comes back under the proxy's status line, which shows that it was treated
    // as a retrieval.
    EXPECT_EQ((Lines{"+OK  " + std::to_string(Text(good).size()), good[0], good[1], good[2],
                     good[3], "."}),
              tops[1]);
    const auto quarantined = port_->GetQuarantine().GetRows();
    ASSERT_EQ(1u, quarantined.size());
    EXPECT_EQ(Text(spam), StoredBody(quarantined[0]));
    const auto delivered = port_->GetDeliveryLog().GetRows();
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ(Text(good), StoredBody(delivered[0]));
    // Both messages are counted in one posting: one delivered, one spam.
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{1, 1}}), Counts());
    const auto got = server.Received();
    EXPECT_EQ(got.end(), std::find(got.begin(), got.end(), "RETR 1"));
    // DELE commands still reach the server; only RETR is never sent.
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "DELE 1"));
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "DELE 2"));
}

// A replacement goes out only for an original that is kept: what the
// quarantine cannot keep reaches the client unchanged, and the user is told.
TEST_P(RetrievalEitherLog, SpamTheQuarantineCannotKeepGoesOutUnchanged) {
    struct Case {
        const char* name;
        // make breaks the quarantine's storage before the fetch, and undo puts it back after.
        std::function<void(const std::string&folder)> make, undo;
        bool useQuarantine;
    };
    const auto contentsAsFile = [](const std::string& folder) {
        fs::remove_all(folder + "/Contents");
        testsupport::WriteFile(folder + "/Contents", "in the way");
    };
    const auto contentsBack = [](const std::string& folder) {
        fs::remove(folder + "/Contents");
        fs::create_directories(folder + "/Contents");
    };
    const std::vector<Case> cases = {
        {"no body can be stored", contentsAsFile, contentsBack, true},
        // Neither the change record nor the table can be written.
        {"the row cannot be saved",
         [](const std::string& folder) {
             // Directories in the place of the table and its change record make both impossible to
             // write as files.
             for (const char* name : {"/Folder.nbx", "/Folder.journal"}) {
                 fs::remove(folder + name);
                 fs::create_directories(folder + name + "/in the way");
             }
         },
         [](const std::string& folder) {
             fs::remove_all(folder + "/Folder.nbx");
             fs::remove_all(folder + "/Folder.journal");
         },
         true},
        {"quarantine off: dropped, as the user chose", contentsAsFile, contentsBack, false},
    };
    const Lines first = {"From: x@example.com", "Subject: offer", "", "SPAMWORD", ".dot"};
    const Lines second = {"From: y@example.com", "Subject: again", "", "SPAMWORD"};
    const std::string folder = port_->GetQuarantine().GetFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Notices are cleared per case so that each case counts only its own.
        platform::files::ResetStorageProblems();
        window_->messages.clear();
        port_->Settings.UseQuarantine = c.useQuarantine;
        c.make(folder);
        FakePop3Server server(Mailbox({first, second}));
        const auto replies = Fetch(server.Port(), {1, 2});
        c.undo(folder);
        ASSERT_EQ(2u, replies.size());
        // With the quarantine off, spam is dropped by choice, so replacements go out and no notice
        // is raised.
        if (!c.useQuarantine) {
            ExpectReplacement(replies[0]);
            ExpectReplacement(replies[1]);
            EXPECT_TRUE(NoticesAbout(folder).empty());
        } else {
            // With the quarantine on but failing, the originals go out unchanged under the proxy's
            // status line, stuffed.
            EXPECT_EQ((Lines{"+OK  " + std::to_string(Text(first).size()), first[0], first[1], "",
                             "SPAMWORD", "..dot", "."}),
                      replies[0]);
            EXPECT_EQ((Lines{"+OK  " + std::to_string(Text(second).size()), second[0], second[1],
                             "", "SPAMWORD", "."}),
                      replies[1]);
            // Told once for the two.
            const auto notices = NoticesAbout(folder);
            ASSERT_EQ(1u, notices.size());
            EXPECT_NE(std::string::npos, notices[0].find("could not quarantine")) << notices[0];
        }
        // Either way both messages are counted as spam.
        EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0, 2}}), Counts());
        EXPECT_EQ(0u, port_->GetDeliveryLog().Count());
    }
}

// A delivered message whose copy the delivery log cannot keep is still
// delivered, and the user hears of it once.
TEST_P(RetrievalEitherLog, GoodMailTheDeliveryLogCannotKeepIsStillDelivered) {
    port_->GetWhiteList().AddAddress("friend@example.org");
    const std::string contents = port_->GetDeliveryLog().GetContentsFolder();
    platform::files::ResetStorageProblems();
    fs::remove_all(contents);
    // A file in place of the contents folder makes every delivery-log body write fail.
    testsupport::WriteFile(contents, "in the way");
    const Lines mail = {"From: Friend <friend@example.org>", "Subject: hi", "", "bye"};
    FakePop3Server server(Mailbox({mail, mail}));
    const auto replies = Fetch(server.Port(), {1, 2});
    fs::remove(contents);
    ASSERT_EQ(2u, replies.size());
    for (const auto& reply : replies) {
        EXPECT_EQ(
            (Lines{"+OK  " + std::to_string(Text(mail).size()), mail[0], mail[1], "", "bye", "."}),
            reply);
    }
    // Both messages went out in full, yet the log holds neither.
    EXPECT_EQ(0u, port_->GetDeliveryLog().Count());
    const auto notices = NoticesAbout(contents);
    // Two failures give a single notice, and it names the delivery log.
    ASSERT_EQ(1u, notices.size());
    EXPECT_NE(std::string::npos, notices[0].find("delivery log")) << notices[0];
}

// Bool runs each test with the session log off and on, named LogOff and LogOn.
INSTANTIATE_TEST_SUITE_P(SessionLog, RetrievalEitherLog, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LogOn" : "LogOff"; });

}  // namespace
