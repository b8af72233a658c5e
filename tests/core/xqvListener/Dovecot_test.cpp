// The relay between real peers: Python's poplib and curl as the mail client,
// a private Dovecot as the server, in clear, upgraded with STLS, and with TLS
// from the start.
#include "support/Dovecot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/net/Connection.h"
#include "support/ListenerFixture.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Dovecot;
using RealPeers = testsupport::ListenerTest;
using testsupport::RecordingPrompt;

const char* kMessage =
    "From: Bob <bob@example.org>\r\n"
    "To: alice@example.org\r\n"
    "Subject: Lunch\r\n"
    "\r\n"
    "Shall we meet at noon?\r\n"
    ".leading dot\r\n";

// One POP3 session through the proxy; prints one "name=value" line per step.
const char* kPoplibScript = R"(import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=10)
print('welcome=' + p.getwelcome().decode())
print('capa=' + ' '.join(sorted(p.capa().keys())))
print('user=' + p.user(sys.argv[2]).decode())
print('pass=' + p.pass_(sys.argv[3]).decode())
print('stat=%d %d' % p.stat())
resp, lines, octets = p.top(1, 0)
print('top=' + resp.decode() + '|' + '|'.join(l.decode() for l in lines))
print('noop=' + p.noop().decode())
print('quit=' + p.quit().decode())
)";

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class RealPeersTest : public RealPeers {
  protected:
    std::map<std::string, std::string> RunPoplib(int localPort, const Dovecot& d) {
        const std::string script = env_.Path("session.py"), out = env_.Path("poplib.out");
        testsupport::WriteFile(script, kPoplibScript);
        const int rc = WhilePumping([&] {
            return testsupport::RunProgram(
                {"/usr/bin/python3", script, std::to_string(localPort), d.User(), d.Password()},
                out);
        });
        std::map<std::string, std::string> result;
        std::istringstream lines(Slurp(out));
        for (std::string l; std::getline(lines, l);) {
            auto eq = l.find('=');
            if (eq != std::string::npos) result[l.substr(0, eq)] = l.substr(eq + 1);
        }
        EXPECT_EQ(0, rc) << Slurp(out);
        return result;
    }

    void ExpectWholeSession(const std::map<std::string, std::string>& r) {
        EXPECT_EQ("+OK Dovecot (Debian) ready.", r.at("welcome"));
        // The client is never offered STLS: the proxy owns the server leg.
        EXPECT_EQ(std::string::npos, r.at("capa").find("STLS")) << r.at("capa");
        EXPECT_NE(std::string::npos, r.at("capa").find("TOP")) << r.at("capa");
        EXPECT_EQ("+OK Logged in.", r.at("pass"));
        EXPECT_EQ("1 " + std::to_string(std::string(kMessage).size()), r.at("stat"));
        EXPECT_EQ("+OK|From: Bob <bob@example.org>|To: alice@example.org|Subject: Lunch|",
                  r.at("top"));
        EXPECT_EQ("+OK", r.at("noop"));
        EXPECT_EQ("+OK Logging out.", r.at("quit"));
    }
};

// The server fixture itself, started by whoever runs the tests: root, whose
// server then runs as nobody, and an ordinary user, whom Dovecot cannot
// switch away from, so that it runs as that user. Run as root, the ordinary
// user's half runs as nobody in a child. A message is fetched straight from
// it, in clear and over TLS from the start.
TEST(DovecotFixture, ServesMailAsRootAndAsAnOrdinaryUser) {
    testsupport::TestEnv env;
    // nobody must reach its own folder below the test's.
    ASSERT_EQ(0, ::chmod(env.Root().c_str(), 0711));
    auto serve = [](const std::string& folder, bool tls) -> std::string {
        Dovecot dovecot(folder, Dovecot::Options{.Tls = tls});
        if (!dovecot.Running()) return "not running: " + dovecot.Error();
        if (dovecot.AddMessage(kMessage).empty()) return "the message was not added";
        const std::string out = folder + "/curl.out";
        std::vector<std::string> curl = {"curl", "-s", "--max-time",
                                         "20",   "-u", dovecot.User() + ":" + dovecot.Password()};
        if (tls) {
            curl.insert(curl.end(),
                        {"--cacert", dovecot.CaFile(),
                         "pop3s://localhost:" + std::to_string(dovecot.TlsPort()) + "/1"});
        } else {
            curl.push_back("pop3://127.0.0.1:" + std::to_string(dovecot.Port()) + "/1");
        }
        const int rc = testsupport::RunProgram(curl, out);
        const std::string got = Slurp(out);
        if (rc != 0 || got.find("Subject: Lunch") == std::string::npos)
            return "curl ended with " + std::to_string(rc) + ": " + got + dovecot.Log();
        return "served";
    };
    for (const bool tls : {false, true}) {
        const std::string own = env.Path(tls ? "own-tls" : "own");
        const std::string other = env.Path(tls ? "other-tls" : "other");
        std::filesystem::create_directories(own);
        std::filesystem::create_directories(other);
        EXPECT_EQ("served", serve(own, tls)) << "tls " << tls;
        ASSERT_TRUE(testsupport::GiveToUnprivileged(other, 0700));
        EXPECT_EQ("served", testsupport::RunUnprivileged([&] { return serve(other, tls); }))
            << "tls " << tls;
    }
}

TEST_F(RealPeersTest, PoplibThroughTheProxyInClear) {
    Dovecot dovecot(env_.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    dovecot.AddMessage(kMessage);
    auto listener = StartListener(dovecot.Port());
    ExpectWholeSession(RunPoplib(listener->LocalPort(), dovecot));
    WaitForSessionEnd();

    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("| CLIENT | USER <USER_NAME>\r\n"));
    EXPECT_NE(std::string::npos, log.find("| CLIENT | PASS <USER_PASSWORD>\r\n"));
    EXPECT_EQ(std::string::npos, log.find(dovecot.Password()));
    EXPECT_NE(std::string::npos, log.find("| CLIENT | TOP 1 0\r\n"));
    // The header lines of TOP appear as dots of their length.
    EXPECT_NE(std::string::npos, log.find("| SERVER | " + std::string(14, '.') + "\r\n"));
    EXPECT_EQ(std::string::npos, log.find("Lunch"));
    EXPECT_NE(std::string::npos, log.find("| CLIENT | NOOP\r\n"));
    EXPECT_EQ(std::string::npos, log.find("STLS"));
    // Nothing reached the main thread after the end.
    EXPECT_EQ(0, port_->GetSessionCount());
    ASSERT_EQ(1u, window_->messages.size());
}

TEST_F(RealPeersTest, StlsUpgradeBeforeTheFirstCommand) {
    Dovecot dovecot(env_.Root(), Dovecot::Options{.Tls = true});
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    env_.Set(platform::net::kExtraCaFileVariable, dovecot.CaFile());
    dovecot.AddMessage(kMessage);
    auto listener = StartListener(dovecot.Port());
    ExpectWholeSession(RunPoplib(listener->LocalPort(), dovecot));
    WaitForSessionEnd();
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("| SERVER | STLS\r\n"));  // offered in the probe
    EXPECT_NE(std::string::npos, log.find("| CLIENT | STLS\r\n"));
    // Dovecot saw the login over TLS.
    EXPECT_NE(std::string::npos, dovecot.Log().find("TLS")) << dovecot.Log();
}

TEST_F(RealPeersTest, TlsFromTheStart) {
    Dovecot dovecot(env_.Root(), Dovecot::Options{.Tls = true});
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    env_.Set(platform::net::kExtraCaFileVariable, dovecot.CaFile());
    dovecot.AddMessage(kMessage);
    auto listener = StartListener(dovecot.TlsPort(), [](auto& s) {
        s.RemoteHost = "localhost";  // checked against the certificate's name
        s.ImplicitTls = true;
    });
    ExpectWholeSession(RunPoplib(listener->LocalPort(), dovecot));
    WaitForSessionEnd();
    EXPECT_EQ(std::string::npos, LogText().find("STLS"));
}

// The session log is off by default: each case runs with it on and off.
class RealPeersEitherLog : public RealPeersTest, public ::testing::WithParamInterface<bool> {
  protected:
    RealPeersEitherLog() { port_->Settings.LogSessions = GetParam(); }
};

// The client hears the cause and the server; the user hears it once per
// account and cause, log or no log.
TEST_P(RealPeersEitherLog, NameTheCauseAndTheServerOnce) {
    Dovecot dovecot(env_.Root(), Dovecot::Options{.Tls = true});
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    env_.Set(platform::net::kExtraCaFileVariable, "");
    const int nothingThere = testsupport::FreeTcpPort();
    struct Case {
        const char* name;
        int port;
        bool implicitTls;
        std::string reply;
    };
    const auto at = [](int port) { return "127.0.0.1:" + std::to_string(port); };
    const Case cases[] = {
        {"STLS, certificate not trusted", dovecot.Port(), false,
         "-ERR Server unreachable: TLS with " + at(dovecot.Port()) +
             " failed because its certificate is not trusted (TLS handshake failed: unable to "
             "get local issuer certificate)"},
        {"TLS from the start, certificate not trusted", dovecot.TlsPort(), true,
         "-ERR Server unreachable: TLS with " + at(dovecot.TlsPort()) +
             " failed because its certificate is not trusted (TLS handshake failed: unable to "
             "get local issuer certificate)"},
        {"connection refused", nothingThere, false,
         "-ERR Server unreachable: cannot connect to " + at(nothingThere) +
             " (Connection refused)"},
    };
    RecordingPrompt prompt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_->progress.clear();
        prompt.shown.clear();
        auto listener = StartListener(c.port, [&](auto& s) { s.ImplicitTls = c.implicitTls; });
        testing::internal::CaptureStderr();
        for (int session = 1; session <= 2; ++session) {
            WhilePumping([&] {
                testsupport::LineClient client(listener->LocalPort());
                EXPECT_EQ(c.reply, client.Read());
                EXPECT_TRUE(client.ClosedWithoutMore());
            });
            WaitForSessionEnd(session);
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        // Two sessions, one notice: on standard error and through the prompt.
        const std::string notice = "Quillon cannot fetch mail: " + c.reply.substr(5);
        const std::string line = "quillon: " + notice + "\n";
        const size_t first = errors.find(line);
        EXPECT_NE(std::string::npos, first) << errors;
        EXPECT_EQ(std::string::npos, errors.find("Quillon cannot fetch mail", first + line.size()))
            << errors;
        EXPECT_EQ(std::vector<std::string>{notice}, prompt.shown);
        EXPECT_EQ(GetParam(), !LogText().empty());
    }
}

// One server whose certificate is replaced between sessions: each new cause
// is told, the same cause again only after a session that got through.
TEST_F(RealPeersTest, TheTlsCausesInTurn) {
    using testsupport::CertificateFlaw;
    using testsupport::MakeTestCertificate;
    struct Made {
        const char* folder;
        std::vector<std::string> names;
        CertificateFlaw flaw;
    };
    std::vector<testsupport::TestCertificate> certs;
    for (const Made& m : {Made{"good", {"DNS:localhost"}, CertificateFlaw::None},
                          Made{"self-signed", {"DNS:localhost"}, CertificateFlaw::SelfSigned},
                          Made{"expired", {"DNS:localhost"}, CertificateFlaw::Expired},
                          Made{"other-name", {"DNS:elsewhere.test"}, CertificateFlaw::None}}) {
        std::filesystem::create_directories(env_.Path(m.folder));
        certs.push_back(MakeTestCertificate(env_.Path(m.folder), m.names, m.flaw));
        ASSERT_TRUE(certs.back().Ok()) << certs.back().Error;
    }
    const auto& good = certs[0];
    const auto& selfSigned = certs[1];
    const auto& expired = certs[2];
    const auto& otherName = certs[3];
    // Every CA but the self-signed certificate's own is trusted.
    const std::string trusted = env_.Path("trusted.pem");
    testsupport::WriteFile(trusted,
                           Slurp(good.CaFile) + Slurp(expired.CaFile) + Slurp(otherName.CaFile));
    env_.Set(platform::net::kExtraCaFileVariable, trusted);

    const int tlsPort = testsupport::FreeTcpPort();
    auto listener = StartListener(tlsPort, [](auto& s) {
        s.RemoteHost = "localhost";
        s.ImplicitTls = true;
    });
    struct Step {
        const char* name;
        const testsupport::TestCertificate& served;
        const char* reason;  // null: the session gets through
        bool told;
    };
    const Step steps[] = {
        {"self-signed", selfSigned, "self-signed certificate", true},
        {"self-signed again", selfSigned, "self-signed certificate", false},
        {"expired", expired, "certificate has expired", true},
        {"another host's name", otherName, "hostname mismatch", true},
        {"expired again", expired, "certificate has expired", false},
        {"a certificate that passes", good, nullptr, false},
        {"self-signed after a session that got through", selfSigned, "self-signed certificate",
         true},
        {"expired after a session that got through", expired, "certificate has expired", true},
    };
    RecordingPrompt prompt;
    std::optional<Dovecot> dovecot;
    size_t sessions = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        dovecot.reset();
        const std::string folder = env_.Path("server-" + std::to_string(sessions));
        std::filesystem::create_directories(folder);
        dovecot.emplace(
            folder, Dovecot::Options{.Tls = true, .TlsPort = tlsPort, .Certificate = step.served});
        ASSERT_TRUE(dovecot->Running()) << dovecot->Error();
        prompt.shown.clear();
        testing::internal::CaptureStderr();
        std::string greeting, quit;
        WhilePumping([&] {
            testsupport::LineClient client(listener->LocalPort());
            greeting = client.Read();
            if (!step.reason) quit = client.Ask("QUIT");
            EXPECT_TRUE(client.ClosedWithoutMore());
        });
        WaitForSessionEnd(++sessions);
        const std::string errors = testing::internal::GetCapturedStderr();
        if (!step.reason) {
            EXPECT_EQ("+OK Dovecot (Debian) ready.", greeting);
            EXPECT_EQ("+OK Logging out", quit);
        } else {
            EXPECT_EQ("-ERR Server unreachable: TLS with localhost:" + std::to_string(tlsPort) +
                          " failed because its certificate is not trusted (TLS handshake failed: " +
                          step.reason + ")",
                      greeting);
        }
        if (step.told) {
            const std::string notice = "Quillon cannot fetch mail: " + greeting.substr(5);
            EXPECT_EQ(std::vector<std::string>{notice}, prompt.shown);
            EXPECT_NE(std::string::npos, errors.find("quillon: " + notice + "\n")) << errors;
        } else {
            EXPECT_EQ(std::vector<std::string>{}, prompt.shown);
            EXPECT_EQ(std::string::npos, errors.find("cannot fetch mail")) << errors;
        }
    }
}

TEST_F(RealPeersTest, UntrustedCertificateIsLoggedWhenTheLogIsOn) {
    Dovecot dovecot(env_.Root(), Dovecot::Options{.Tls = true});
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    env_.Set(platform::net::kExtraCaFileVariable, "");
    auto listener = StartListener(dovecot.Port());
    WhilePumping([&] {
        testsupport::LineClient client(listener->LocalPort());
        EXPECT_TRUE(client.Read().starts_with("-ERR Server unreachable: TLS with "));
        EXPECT_TRUE(client.ClosedWithoutMore());
    });
    WaitForSessionEnd();
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("812: TLS handshake failed: unable to get local issuer "
                                          "certificate"))
        << log;
    // The upgrade was asked for and nothing else went to the server.
    EXPECT_NE(std::string::npos, log.find("| CLIENT | STLS\r\n"));
}

// A pipelining client that sends its last command and closes its sending
// side still wants the replies: QUIT is relayed, its deletions commit.
TEST_P(RealPeersEitherLog, AHalfClosedClientStillGetsItsQuit) {
    Dovecot dovecot(env_.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    dovecot.AddMessage(kMessage);
    auto listener = StartListener(dovecot.Port());
    WhilePumping([&] {
        testsupport::LineClient client(listener->LocalPort());
        client.SendRaw("USER " + dovecot.User() + "\r\nPASS " + dovecot.Password() +
                       "\r\nSTAT\r\nDELE 1\r\nQUIT\r\n");
        client.ShutdownSending();
        EXPECT_EQ("+OK Dovecot (Debian) ready.", client.Read());
        EXPECT_TRUE(client.Read().starts_with("+OK"));
        EXPECT_EQ("+OK Logged in.", client.Read());
        EXPECT_EQ("+OK 1 " + std::to_string(std::string(kMessage).size()), client.Read());
        EXPECT_EQ("+OK Marked to be deleted.", client.Read());
        EXPECT_EQ("+OK Logging out, messages deleted.", client.Read());
        EXPECT_TRUE(client.ClosedWithoutMore());
    });
    WaitForSessionEnd();
    // A second session finds the mailbox empty.
    WhilePumping([&] {
        testsupport::LineClient client(listener->LocalPort());
        client.Read();
        client.Ask("USER " + dovecot.User());
        EXPECT_EQ("+OK Logged in.", client.Ask("PASS " + dovecot.Password()));
        EXPECT_EQ("+OK 0 0", client.Ask("STAT"));
        client.Ask("QUIT");
    });
    WaitForSessionEnd(2);
    EXPECT_TRUE(dovecot.MessageFiles().empty());
}

TEST_F(RealPeersTest, CurlAuthPlain) {
    Dovecot dovecot(env_.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    dovecot.AddMessage(kMessage);
    dovecot.AddMessage("Subject: two\r\n\r\nsecond\r\n");
    auto listener = StartListener(dovecot.Port());
    const std::string out = env_.Path("curl.out");
    const int rc = WhilePumping([&] {
        return testsupport::RunProgram(
            {"curl", "-sS", "--max-time", "20", "--login-options", "AUTH=PLAIN", "-u",
             dovecot.User() + ":" + dovecot.Password(),
             "pop3://127.0.0.1:" + std::to_string(listener->LocalPort()) + "/"},
            out);
    });
    EXPECT_EQ(0, rc) << Slurp(out);
    // curl lists the mailbox after logging in.
    EXPECT_EQ("1 " + std::to_string(std::string(kMessage).size()) + "\r\n2 24\r\n", Slurp(out));
    WaitForSessionEnd();
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("| CLIENT | AUTH PLAIN"));
    EXPECT_NE(std::string::npos, log.find("| SERVER | +OK Logged in.\r\n"));
    EXPECT_EQ(std::string::npos, log.find("AGFsaWNl")) << log;  // base64 of "\0alice"
}

INSTANTIATE_TEST_SUITE_P(SessionLog, RealPeersEitherLog, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LogOn" : "LogOff"; });

}  // namespace
