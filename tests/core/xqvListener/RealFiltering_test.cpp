// The whole road of a message between real peers: Python's poplib (and
// fetchmail) as the mail client, a private Dovecot as the server, the real scoring program of the
// staged program folder, and a private dnsmasq as the DNS blacklist.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/messages/ProgramMessages.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/xqvUtils/Cipher.h"
#include "shared/xqvUtils/Dnsbl.h"
#include "support/Dnsmasq.h"
#include "support/Dovecot.h"
#include "support/ListenerFixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Dovecot;

// One POP3 session: logs in, runs the commands named in argv[4:] ("stat",
// "list", "uidl", "retr:N", "top:N:L") and prints one line per result, payloads
// in hex so that every byte the client received can be compared.
const char* kPoplibScript = R"(import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=30)
p.user(sys.argv[2])
p.pass_(sys.argv[3])
for cmd in sys.argv[4:]:
    if cmd == 'stat':
        print('stat=%d %d' % p.stat())
    elif cmd == 'list':
        resp, lines, _ = p.list()
        print('list=' + resp.decode() + '|' + '|'.join(l.decode() for l in lines))
    elif cmd == 'uidl':
        resp, lines, _ = p.uidl()
        print('uidl=' + resp.decode() + '|' + '|'.join(l.decode() for l in lines))
    elif cmd.startswith('retr:'):
        n = int(cmd[5:])
        resp, lines, _ = p.retr(n)
        print('retr%d=%s' % (n, resp.decode()))
        print('text%d=%s' % (n, (b''.join(l + b'\r\n' for l in lines)).hex()))
    elif cmd.startswith('top:'):
        n, count = cmd[4:].split(':')
        resp, lines, _ = p.top(int(n), int(count))
        print('%s=%s' % (cmd, resp.decode()))
        print('%s:text=%s' % (cmd, (b''.join(l + b'\r\n' for l in lines)).hex()))
print('quit=' + p.quit().decode())
)";

const char* kZone = "bl.test";

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

const std::string kHam =
    "From: Carol <carol@example.com>\r\n"
    "To: alice@example.org\r\n"
    "Subject: Minutes of Monday\r\n"
    "Date: Mon, 7 Dec 2026 09:12:44 +0100\r\n"
    "Message-ID: <minutes-42@example.com>\r\n"
    "\r\n"
    "Hello Alice,\r\n"
    "here are the minutes of Monday's meeting.\r\n"
    ".a line that starts with a dot\r\n"
    "..\r\n"
    "Regards, Carol\r\n";

const std::string kGtube =
    "From: Seller <seller@example.com>\r\n"
    "To: alice@example.org\r\n"
    "Subject: Test spam mail (GTUBE)\r\n"
    "Message-ID: <gtube@example.com>\r\n"
    "\r\n"
    "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n";

const std::string kBlocked =
    "From: Blocked <blocked@example.net>\r\n"
    "To: alice@example.org\r\n"
    "Subject: again\r\n"
    "\r\n"
    "You cannot stop me.\r\n";

// White-listed, but handed over by a listed relay; a later Received line
// naming another listed relay is never looked at.
const std::string kFriendViaListedRelay =
    "Received: from relay.example.net (relay.example.net [192.0.2.7])\r\n"
    "\tby mx.example.org; Mon, 7 Dec 2026 09:00:00 +0100\r\n"
    "Received: from inner ([198.51.100.1]) by relay.example.net\r\n"
    "From: Friend <friend@example.org>\r\n"
    "To: alice@example.org\r\n"
    "Subject: from a friend\r\n"
    "\r\n"
    "Hi!\r\n";

const std::string kViaListedRelay =
    "Received: from relay.example.net (relay.example.net [192.0.2.7]) by mx.example.org\r\n"
    "From: Stranger <stranger@example.com>\r\n"
    "To: alice@example.org\r\n"
    "Subject: hello\r\n"
    "\r\n"
    "Greetings.\r\n";

// An unclosed address, an encoded word that does not decode, and a header
// line without a colon.
const std::string kBrokenHeaders =
    "From: Dan <dan@example.com\r\n"
    "To: alice@example.org\r\n"
    "Subject: =?utf-8?B?####?= status\r\n"
    "Date: Mon, 7 Dec 2026 09:12:44 +0100\r\n"
    "Message-ID: <status-7@example.com>\r\n"
    "X-Broken header without a colon\r\n"
    "\r\n"
    "Still a message.\r\n";

std::string OverSize() {
    std::string m =
        "From: Seller <seller@example.com>\r\n"
        "Subject: a large one\r\n"
        "\r\n";
    for (int i = 0; i < 200; ++i) m += ".line " + std::to_string(i) + " of a long message body\r\n";
    m += "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n";
    return m;
}

class RealFiltering : public testsupport::ListenerTest {
  protected:
    // What the window was told so far: the good and spam mail counted, and
    // the DNS blacklist lookups.
    struct TTold {
        int64_t Good = 0;
        int64_t Spam = 0;
        size_t Lookups = 0;
    };
    TTold Told() const {
        TTold told;
        for (const auto& m : window_->messages) {
            if (m.Msg == platform::messages::WM_MAIL_STATS) {
                told.Good += m.WParam;
                told.Spam += m.LParam;
            }
            if (m.Msg == platform::messages::WM_DNSBL_RESULT) ++told.Lookups;
        }
        return told;
    }
    void SetUp() override {
        // The staged scoring program and rules, seen from this test's program folder.
        const std::string stage = std::string(QUILLON_BINARY_DIR) + "/stage/";
        ASSERT_TRUE(fs::exists(stage + "spamassassin")) << "the program folder is not staged";
        fs::create_directories(ProgramFolder());
        fs::create_symlink(fs::read_symlink(stage + "spamassassin"),
                           ProgramFolder() + "spamassassin");
        fs::create_directory_symlink(stage + "rules", ProgramFolder() + "rules");

        dns_.emplace(env_.Root(),
                     std::vector<std::string>{
                         std::string("local=/") + kZone + "/",
                         std::string("host-record=7.2.0.192.") + kZone + ",127.0.0.2",
                         std::string("host-record=1.100.51.198.") + kZone + ",127.0.0.2",
                     });
        ASSERT_TRUE(dns_->Running()) << dns_->Error();
        env_.Set("QUILLON_DNS_SERVERS", dns_->Server());
        RegistryCalls::SetRegistryValue(
            RegistryCalls::HKEY_CURRENT_USER, RegistrySchema::kOptionsKey, true,
            RegistryCalls::TRegKind::String, xqvUtils::kBlacklistZoneValue, std::string(kZone));
        port_->Settings.ResolveDNS = true;
        port_->Settings.Scan.DontScan = true;
        port_->Settings.Scan.SizeLimit = 4 * 1024;
        port_->GetBlackList().AddAddress("blocked@example.net");
        port_->GetWhiteList().AddAddress("friend@example.org");

        dovecot_.emplace(env_.Root());
        ASSERT_TRUE(dovecot_->Running()) << dovecot_->Error();
    }

    std::map<std::string, std::string> Session(int port, const std::vector<std::string>& commands) {
        auto result = Poplib(port, commands);
        WaitForSessionEnd(++sessions_);
        return result;
    }

    // A poplib session with any server: the listener's, or Dovecot's own.
    std::map<std::string, std::string> Poplib(int port, const std::vector<std::string>& commands) {
        const std::string script = env_.Path("session.py"), out = env_.Path("poplib.out");
        testsupport::WriteFile(script, kPoplibScript);
        std::vector<std::string> argv{"/usr/bin/python3", script, std::to_string(port),
                                      dovecot_->User(), dovecot_->Password()};
        argv.insert(argv.end(), commands.begin(), commands.end());
        const int rc = WhilePumping([&] { return testsupport::RunProgram(argv, out); });
        std::map<std::string, std::string> result;
        std::istringstream lines(testsupport::ReadFile(out));
        for (std::string l; std::getline(lines, l);) {
            const auto eq = l.find('=');
            if (eq != std::string::npos) result[l.substr(0, eq)] = l.substr(eq + 1);
        }
        EXPECT_EQ(0, rc) << testsupport::ReadFile(out);
        return result;
    }

    static std::string Body(const xqvXMLStorage::TFolderRow& row) {
        std::string body = testsupport::ReadFile(row.BodyPath);
        EXPECT_TRUE(xqvUtils::CipherStream(&body, false));
        return body;
    }

    std::optional<testsupport::Dnsmasq> dns_;
    std::optional<Dovecot> dovecot_;
    size_t sessions_ = 0;
};

// The session log is off by default: each case runs with it on and off.
class RealFilteringEitherLog : public RealFiltering, public ::testing::WithParamInterface<bool> {
  protected:
    RealFilteringEitherLog() { port_->Settings.LogSessions = GetParam(); }
};

TEST_P(RealFilteringEitherLog, EveryRoadOfAMessageAndReleasedMailAtTheNextSession) {
    const std::string overSize = OverSize();
    ASSERT_GT(overSize.size(), 4096u);
    for (const std::string* m : {&kHam, &kGtube, &kBlocked, &kFriendViaListedRelay,
                                 &kViaListedRelay, &overSize, &kBrokenHeaders}) {
        dovecot_->AddMessage(*m);
    }
    auto listener = StartListener(dovecot_->Port());

    auto r = Session(listener->LocalPort(), {"list", "retr:1", "retr:2", "retr:3", "retr:4",
                                             "retr:5", "retr:6", "retr:7"});
    EXPECT_EQ("+OK Logging out.", r["quit"]);
    // Good mail, byte for byte, in the two-blank form; the over-size one as the
    // server sent it.
    EXPECT_EQ("+OK  " + std::to_string(kHam.size()), r["retr1"]);
    EXPECT_EQ(kHam, Unhex(r["text1"]));
    EXPECT_EQ(kFriendViaListedRelay, Unhex(r["text4"]));
    EXPECT_EQ(overSize, Unhex(r["text6"]));
    EXPECT_EQ(kBrokenHeaders, Unhex(r["text7"]));
    for (const char* n : {"2", "3", "5"}) {
        SCOPED_TRACE(n);
        const std::string text = Unhex(r[std::string("text") + n]);
        EXPECT_NE(std::string::npos,
                  text.find("\r\nSubject: This is a Spam replacement message\r\n"))
            << text;
        EXPECT_TRUE(text.starts_with("To: You\r\n")) << text;
    }

    const auto quarantined = port_->GetQuarantine().GetRows();
    ASSERT_EQ(3u, quarantined.size());
    EXPECT_EQ("SPAM threshold reached", quarantined[0].Reason);
    EXPECT_EQ("Test spam mail (GTUBE)", quarantined[0].Subject);
    EXPECT_EQ(kGtube, Body(quarantined[0]));
    EXPECT_EQ("Blacklisted sender", quarantined[1].Reason);
    EXPECT_EQ("Received from open-relay server", quarantined[2].Reason);
    EXPECT_EQ("Stranger <stranger@example.com>", quarantined[2].From);

    std::vector<std::string> delivered;
    for (const auto& row : port_->GetDeliveryLog().GetRows()) delivered.push_back(row.Subject);
    ASSERT_EQ(4u, delivered.size());
    delivered.pop_back();  // the broken one: whatever its subject reads as
    EXPECT_EQ((std::vector<std::string>{"Minutes of Monday", "from a friend", "a large one"}),
              delivered);
    EXPECT_EQ(kHam, Body(port_->GetDeliveryLog().GetRows()[0]));
    EXPECT_EQ(overSize, Body(port_->GetDeliveryLog().GetRows()[2]));

    // Three messages judged good, three spam; the over-size one is not counted.
    const TTold told = Told();
    EXPECT_EQ(3, told.Good);
    EXPECT_EQ(3, told.Spam);
    // Two lookups, both of a first Received line: the friend's and the stranger's.
    EXPECT_EQ(2u, told.Lookups);
    if (GetParam()) {
        const std::string log = LogText();
        EXPECT_NE(std::string::npos, log.find("| DEBUG  | MESSAGE WHITELISTED\r\n"));
        size_t scoredGood = 0;
        for (size_t at = log.find("MESSAGE IS HAM"); at != std::string::npos;
             at = log.find("MESSAGE IS HAM", at + 1))
            ++scoredGood;
        EXPECT_EQ(2u, scoredGood);  // the ham and the broken one went to the scorer
    }

    // The GTUBE message released: offered after the server's seven at the next
    // session, served once, then in the delivery log.
    auto& q = port_->GetQuarantine();
    ASSERT_TRUE(q.ReleaseForDelivery(quarantined[0].IdText(), false));
    const std::string id = quarantined[0].BodyFileName;
    r = Session(listener->LocalPort(), {"stat", "list", "uidl", "retr:8"});
    uint64_t serverOctets = 0;
    for (const std::string* m : {&kHam, &kGtube, &kBlocked, &kFriendViaListedRelay,
                                 &kViaListedRelay, &overSize, &kBrokenHeaders})
        serverOctets += m->size();
    EXPECT_EQ("8 " + std::to_string(serverOctets + kGtube.size()), r["stat"]);
    EXPECT_TRUE(r["list"].starts_with("+OK 8 " + std::to_string(serverOctets) + "|1 "))
        << r["list"];
    EXPECT_TRUE(r["list"].ends_with("|8 " + std::to_string(kGtube.size()))) << r["list"];
    EXPECT_TRUE(r["uidl"].starts_with("+OK 8 messages|1 ")) << r["uidl"];
    EXPECT_TRUE(r["uidl"].ends_with("|8 " + id)) << r["uidl"];
    EXPECT_EQ("+OK " + std::to_string(kGtube.size()) + " octets", r["retr8"]);
    EXPECT_EQ(kGtube, Unhex(r["text8"]));
    EXPECT_EQ(2u, q.Count());
    EXPECT_EQ("Test spam mail (GTUBE)", port_->GetDeliveryLog().GetRows().back().Subject);
    EXPECT_EQ(7u, dovecot_->MessageFiles().size());
}

TEST_P(RealFilteringEitherLog, BlacklistedMailIsDeletedOnTheServerAtQuit) {
    port_->Settings.DeleteBlacklisted = true;
    dovecot_->AddMessage(kBlocked);
    dovecot_->AddMessage(kFriendViaListedRelay);
    auto listener = StartListener(dovecot_->Port());
    auto r = Session(listener->LocalPort(), {"stat", "list", "retr:1"});
    EXPECT_EQ("1 " + std::to_string(kFriendViaListedRelay.size()), r["stat"]);
    EXPECT_EQ("+OK 1 " + std::to_string(kFriendViaListedRelay.size()) + "|1 " +
                  std::to_string(kFriendViaListedRelay.size()),
              r["list"]);
    EXPECT_EQ(kFriendViaListedRelay, Unhex(r["text1"]));
    EXPECT_EQ("+OK Logging out, messages deleted.", r["quit"]);
    EXPECT_EQ(1u, dovecot_->MessageFiles().size());
    EXPECT_EQ(0u, port_->GetQuarantine().Count());
    EXPECT_EQ(1, port_->GetBlackList().Find("blocked@example.net")->HitCount);
}

// A TOP whose reply is the whole message gets what RETR gets, also for the
// count of the message's very lines, for a spam without a body asked for no
// body line, and past what a reply is held in memory for; a TOP cut short of
// the body is Dovecot's own reply.
TEST_P(RealFilteringEitherLog, ATopOfTheWholeMessageIsJudgedAsRetr) {
    port_->Settings.Scan.SizeLimit = 1024 * 1024;
    const std::string gtubeLine =
        "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X";
    const std::string sender =
        "From: Seller <seller@example.com>\r\n"
        "To: alice@example.org\r\n";
    const std::string headerOnly =
        sender + "Subject: " + gtubeLine + "\r\nMessage-ID: <header-only@example.com>\r\n";
    // The scorer reads only the start of a long body.
    std::string large = sender + "Subject: a large offer\r\n\r\n" + gtubeLine + "\r\n";
    for (int i = 0; i < 1500; ++i)
        large += ".line " + std::to_string(i) + " of a long offer " + std::string(30, 'o') + "\r\n";
    std::string largeHeader = sender + "Subject: " + gtubeLine + "\r\n";
    for (int i = 0; i < 1500; ++i)
        largeHeader += "X-Note-" + std::to_string(i) + ": " + std::string(40, 'n') + "\r\n";
    ASSERT_GT(large.size(), 64u * 1024);
    ASSERT_GT(largeHeader.size(), 64u * 1024);
    // For the server, a line of CRs alone ends the header.
    const std::string crEnded =
        "From: Carol <carol@example.com>\r\nSubject: notes\r\n\r\r\n"
        "first\r\nsecond\r\n";
    const std::string crsEnded =
        "From: Carol <carol@example.com>\r\nSubject: notes\r\n\r\r\r\n"
        "first\r\nsecond\r\n";
    // The body lines of each: kGtube 1, kHam 5, large 1501, crEnded and crsEnded 2.
    for (const std::string& m : {kGtube, headerOnly, large, largeHeader, kHam, crEnded, crsEnded})
        dovecot_->AddMessage(m);
    const std::vector<std::string> cut = {"top:3:1000", "top:5:2", "top:5:4", "top:6:0",
                                          "top:6:1",    "top:7:0", "top:7:1"};
    const auto direct = Poplib(dovecot_->Port(), [&] {
        std::vector<std::string> commands = cut;
        for (const char* retr : {"retr:1", "retr:2", "retr:3", "retr:4", "retr:5"})
            commands.emplace_back(retr);
        return commands;
    }());
    auto listener = StartListener(dovecot_->Port());
    std::vector<std::string> commands = cut;
    for (const char* top : {"top:1:1", "top:2:0", "top:3:1501", "top:4:0", "top:5:5"})
        commands.emplace_back(top);
    auto r = Session(listener->LocalPort(), commands);
    EXPECT_EQ("+OK Logging out.", r["quit"]);

    for (const std::string& c : cut) {
        SCOPED_TRACE(c);
        ASSERT_FALSE(direct.at(c + ":text").empty());
        EXPECT_EQ(direct.at(c), r[c]);
        EXPECT_EQ(direct.at(c + ":text"), r[c + ":text"]);
    }
    for (const char* c : {"top:1:1", "top:2:0", "top:3:1501", "top:4:0"}) {
        SCOPED_TRACE(c);
        const std::string text = Unhex(r[std::string(c) + ":text"]);
        EXPECT_TRUE(text.starts_with("To: You\r\n")) << text;
        EXPECT_NE(std::string::npos,
                  text.find("\r\nSubject: This is a Spam replacement message\r\n"))
            << text;
    }
    EXPECT_EQ("+OK  " + std::to_string(kHam.size()), r["top:5:5"]);
    EXPECT_EQ(direct.at("text5"), r["top:5:5:text"]);

    const auto quarantined = port_->GetQuarantine().GetRows();
    ASSERT_EQ(4u, quarantined.size());
    for (size_t i = 0; i < quarantined.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("SPAM threshold reached", quarantined[i].Reason);
        EXPECT_EQ(Unhex(direct.at("text" + std::to_string(i + 1))), Body(quarantined[i]));
    }
    const auto logged = port_->GetDeliveryLog().GetRows();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(kHam, Body(logged[0]));
    EXPECT_EQ(1, Told().Good);
    EXPECT_EQ(4, Told().Spam);
    if (GetParam()) {
        EXPECT_EQ(std::string::npos, LogText().find(gtubeLine));
    }
}

INSTANTIATE_TEST_SUITE_P(SessionLog, RealFilteringEitherLog, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LogOn" : "LogOff"; });

// A DNS server that takes queries on loopback and never answers; it counts
// the queries it was sent.
class SilentResolver {
  public:
    SilentResolver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentResolver() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;

    bool Running() const { return port_ != 0; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    // The queries that came since the last call (they wait unread meanwhile).
    size_t TakeQueries() {
        size_t n = 0;
        char buf[1500];
        while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
        return n;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Mail whose relays the blacklist does not list: two good, one spam.
std::vector<std::string> ViaUnlistedRelays() {
    std::vector<std::string> mail;
    const std::pair<const char*, const std::string*> relays[] = {
        {"203.0.113.9", &kHam}, {"203.0.113.10", &kGtube}, {"203.0.113.11", &kHam}};
    for (const auto& [relay, text] : relays) {
        mail.push_back(std::string("Received: from relay.example.net [") + relay +
                       "] by mx.example.org\r\n" + *text);
    }
    return mail;
}

// No DNS server answers: the first relay check of a session waits for its
// time-outs, the session's later mail is scored without asking again, and
// the user is told once, until the blacklist has answered in between; each
// new session asks again.
TEST_F(RealFiltering, AResolverThatNeverAnswers) {
    SilentResolver silent;
    ASSERT_TRUE(silent.Running());
    const auto mail = ViaUnlistedRelays();
    for (const auto& m : mail) dovecot_->AddMessage(m);
    auto listener = StartListener(dovecot_->Port(), [](auto& s) {
        s.Dnsbl.attemptTimeout = std::chrono::milliseconds(1000);
        s.Dnsbl.tries = 1;
    });
    struct Step {
        const char* name;
        bool answering;
        bool told;
    };
    const Step steps[] = {
        {"silent", false, true},
        {"silent in the next session", false, false},
        {"answering", true, false},
        {"silent after an answer", false, true},
    };
    testsupport::RecordingPrompt prompt;
    const std::string notice = std::string("Quillon checks mail without the DNS blacklist ") +
                               kZone + ": no DNS server answered its lookup";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        env_.Set("QUILLON_DNS_SERVERS", step.answering ? dns_->Server() : silent.Server());
        prompt.shown.clear();
        window_->messages.clear();
        testing::internal::CaptureStderr();
        const size_t quarantinedBefore = port_->GetQuarantine().Count();
        const std::string logBefore = LogText();
        auto r = Session(listener->LocalPort(), {"retr:1", "retr:2", "retr:3"});
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ("+OK Logging out.", r["quit"]);

        // One query-set, for the first message, when none comes back; one
        // per message when they do.
        const TTold told = Told();
        EXPECT_EQ(step.answering ? 3u : 1u, told.Lookups);
        EXPECT_EQ(step.answering ? 0u : 1u, silent.TakeQueries());
        // Every message still went to the scorer, which judged it.
        EXPECT_EQ(2, told.Good);
        EXPECT_EQ(1, told.Spam);
        EXPECT_EQ(quarantinedBefore + 1, port_->GetQuarantine().Count());
        EXPECT_EQ("SPAM threshold reached", port_->GetQuarantine().GetRows().back().Reason);
        const std::string log = LogText().substr(logBefore.size());
        size_t scored = 0;
        for (size_t at = log.find("| CREATE ENGINE"); at != std::string::npos;
             at = log.find("| CREATE ENGINE", at + 1))
            ++scored;
        EXPECT_EQ(3u, scored) << log;

        if (step.told) {
            EXPECT_EQ(std::vector<std::string>{notice}, prompt.shown);
            EXPECT_NE(std::string::npos, errors.find("quillon: " + notice + "\n")) << errors;
        } else {
            EXPECT_EQ(std::vector<std::string>{}, prompt.shown);
            EXPECT_EQ(std::string::npos, errors.find("DNS blacklist")) << errors;
        }
    }
}

// fetchmail, unless told "fetchall" or "keep", retrieves with TOP n 99999999
// and never RETR: its mail is judged all the same, in either mode, log on or off.
class Fetchmail : public RealFiltering,
                  public ::testing::WithParamInterface<std::tuple<bool, bool>> {
  protected:
    Fetchmail() { port_->Settings.LogSessions = std::get<1>(GetParam()); }
    bool Keep() const { return std::get<0>(GetParam()); }

    // One fetchmail run through the proxy; what its delivery agent got, one
    // file per message, in order. The listener speaks plain POP3 on loopback,
    // so fetchmail is told not to ask for TLS (it would give up on "-ERR").
    std::vector<std::string> Run(int port) {
        if (!fs::exists("/usr/bin/fetchmail")) return {};
        const std::string home = env_.Path("fetchmail"), out = home + "/delivered";
        fs::create_directories(out);
        const std::string mda = home + "/mda.sh";
        testsupport::WriteFile(mda, "#!/bin/sh\nn=$(ls '" + out + "' | wc -l)\ncat > '" + out +
                                        "/'$(printf %03d $n)\n");
        fs::permissions(mda, fs::perms::owner_all);
        const std::string rc = home + "/fetchmailrc";
        testsupport::WriteFile(
            rc, "set no syslog\nset no bouncemail\npoll 127.0.0.1 service " + std::to_string(port) +
                    " protocol POP3 auth password timeout 60\n  user \"" + dovecot_->User() +
                    "\" there with password \"" + dovecot_->Password() +
                    "\" is root here\n  options " + (Keep() ? "keep" : "nokeep") +
                    " sslproto '' mda \"" + mda + "\"\n");
        fs::permissions(rc, fs::perms::owner_read | fs::perms::owner_write);
        env_.Set("FETCHMAILHOME", home);
        const int rc0 = WhilePumping([&] {
            // Root's lock file is one for the machine: each run gets its own.
            return testsupport::RunProgram({"/usr/bin/fetchmail", "-f", rc, "-v", "--nodetach",
                                            "--pidfile", home + "/fetchmail.pid"},
                                           home + "/fetchmail.out");
        });
        EXPECT_EQ(0, rc0) << testsupport::ReadFile(home + "/fetchmail.out");
        WaitForSessionEnd(++sessions_);
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        std::vector<std::string> texts;
        for (const auto& f : files) texts.push_back(testsupport::ReadFile(f));
        return texts;
    }
};

TEST_P(Fetchmail, ItsRetrievalByTopIsFiltered) {
    if (!fs::exists("/usr/bin/fetchmail")) GTEST_SKIP() << "fetchmail is not installed";
    dovecot_->AddMessage(kHam);
    dovecot_->AddMessage(kGtube);
    auto listener = StartListener(dovecot_->Port());
    const auto delivered = Run(listener->LocalPort());
    ASSERT_EQ(2u, delivered.size());
    EXPECT_NE(std::string::npos, delivered[0].find("Subject: Minutes of Monday")) << delivered[0];
    EXPECT_NE(std::string::npos, delivered[0].find("Regards, Carol")) << delivered[0];
    EXPECT_NE(std::string::npos, delivered[1].find("Subject: This is a Spam replacement message"))
        << delivered[1];
    EXPECT_EQ(std::string::npos, delivered[1].find("GTUBE")) << delivered[1];

    const auto quarantined = port_->GetQuarantine().GetRows();
    ASSERT_EQ(1u, quarantined.size());
    EXPECT_EQ("SPAM threshold reached", quarantined[0].Reason);
    EXPECT_EQ(kGtube, Body(quarantined[0]));
    const auto logged = port_->GetDeliveryLog().GetRows();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(kHam, Body(logged[0]));
    EXPECT_EQ(1, Told().Good);
    EXPECT_EQ(1, Told().Spam);
    // Kept, or deleted on the server at its QUIT.
    EXPECT_EQ(Keep() ? 2u : 0u, dovecot_->MessageFiles().size());
}

// A released message reaches fetchmail at its next run, small or over the
// delivery log's limit, and only then: the runs after it do not get it again.
TEST_P(Fetchmail, AReleasedMessageReachesItOnce) {
    if (!fs::exists("/usr/bin/fetchmail")) GTEST_SKIP() << "fetchmail is not installed";
    std::string large = "From: Carol <carol@example.com>\r\nSubject: released large\r\n\r\n";
    while (large.size() <= *port_->Settings.DeliveryLogLimit)
        large += "a long line of the released message " + std::string(40, 'l') + "\r\n";
    const std::string small =
        "From: Carol <carol@example.com>\r\nSubject: released small\r\n\r\nShort.\r\n";
    auto& q = port_->GetQuarantine();
    for (const std::string* text : {&small, static_cast<const std::string*>(&large)}) {
        const std::string file = env_.Path("released.eml");
        testsupport::WriteFile(file, *text);
        ASSERT_TRUE(q.AddMessage("Carol <carol@example.com>", "alice", "released", {}, file,
                                 testsupport::kAccountUID, "SPAM threshold reached"));
        ASSERT_TRUE(q.ReleaseForDelivery(q.GetRows().back().IdText(), false));
    }
    // fetchmail ends with an error when there is no mail: each run has some.
    dovecot_->AddMessage(kHam);
    auto listener = StartListener(dovecot_->Port());
    Run(listener->LocalPort());
    dovecot_->AddMessage(kHam);
    const auto delivered = Run(listener->LocalPort());
    for (const char* subject : {"Subject: released small", "Subject: released large"}) {
        SCOPED_TRACE(subject);
        EXPECT_EQ(1, std::count_if(delivered.begin(), delivered.end(), [&](const std::string& m) {
                      return m.find(subject) != std::string::npos;
                  }));
    }
    EXPECT_EQ(0u, q.Count());
}

INSTANTIATE_TEST_SUITE_P(ModeAndSessionLog, Fetchmail,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Keep" : "Delete") +
                                    (std::get<1>(info.param) ? "LogOn" : "LogOff");
                         });

}  // namespace
