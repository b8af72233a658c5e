// The command table as transcripts: which handler answers which line, the
// multi-line replies, STLS kept from the client, and SASL exchanges whose
// answers never reach the log, pipelined ones included.
#include <gtest/gtest.h>

#include "support/ListenerFixture.h"

namespace {

using Commands = testsupport::ListenerTest;

// The greeting, and a CAPA probe answered without STLS.
const std::string kGreeting = R"(
    S> +OK fake ready
    S< CAPA
    S> +OK
    S> USER
    S> .
    C< +OK fake ready
)";

TEST_F(Commands, GoThroughTheirHandlers) {
    EXPECT_TRUE(Play(kGreeting + R"(
        C> NOOP
        S< NOOP
        S> +OK noop
        C< +OK noop
        # Lower case is still the whole listing.
        C> list
        S< LIST
        S> +OK 2 messages
        S> 1 100
        S> 2 200
        S> .
        C< +OK 2 300
        C< 1 100
        C< 2 200
        C< .
        C> LIST 2
        S< LIST 2
        S> +OK 2 200
        C< +OK 2 200
        C> UIDL 1
        S< UIDL 1
        S> +OK 1 abc
        C< +OK 1 abc
        # A trailing blank is still the whole listing.
        C> UIDL\s
        S< UIDL\s
        S> +OK
        S> 1 abc
        S> 2 def
        S> .
        C< +OK
        C< 1 abc
        C< 2 def
        C< .
        # Only a leading -ERR is an error.
        C> TOP 1 0
        S< TOP 1 1
        S> +OK -ERR is not the start
        S> Subject: -ERR in a header
        S> ..stuffed
        S>
        S> a body line
        S> .
        C< +OK -ERR is not the start
        C< Subject: -ERR in a header
        C< ..stuffed
        C<
        C< .
        # Not CAPA: relayed with one reply line.
        C> CAPABILITY
        S< CAPABILITY
        S> -ERR unknown
        C< -ERR unknown
    )" + testsupport::kQuitTranscript));
    // TOP lines are logged as dots of their length.
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("| SERVER | .........................\r\n"));
    EXPECT_NE(std::string::npos, log.find("| SERVER | .........\r\n"));
    EXPECT_EQ(std::string::npos, log.find("in a header"));
    EXPECT_NE(std::string::npos, log.find("| CLIENT | NOOP\r\n"));
}

TEST_F(Commands, CapaHidesStlsFromTheClient) {
    EXPECT_TRUE(Play(R"(
        S> +OK ready
        # No CAPA before login: no upgrade.
        S< CAPA
        S> -ERR not yet
        C< +OK ready
        C> CAPA
        S< CAPA
        S> +OK Capability list follows
        S> TOP
        S> STLS
        S> UIDL
        S> .
        C< +OK Capability list follows
        C< TOP
        C< UIDL
        C< .
    )" + testsupport::kQuitTranscript));
    EXPECT_NE(std::string::npos, LogText().find("| SERVER | STLS\r\n"));
}

// The session log is off by default: each case runs with it on and off.
class StlsOffer : public testsupport::ListenerTest, public ::testing::WithParamInterface<bool> {
  protected:
    StlsOffer() { port_->Settings.LogSessions = GetParam(); }
};

// However the server spells its offer, the probe takes it and the client never
// sees it; the client's own STLS is answered here, never relayed.
TEST_P(StlsOffer, TheProbeAndTheClientSeeOneRule) {
    for (const char* offer : {"STLS", "stls", "STLS\\s", "\\tStls", "STLS\\s\\s"}) {
        SCOPED_TRACE(offer);
        EXPECT_TRUE(Play(std::string(R"(
            S> +OK ready
            S< CAPA
            S> +OK
            S> )") + offer +
                         R"(
            S> .
            S< STLS
            S> +OK begin
            S< [TLS]
            C< +OK ready
            C> CAPA
            S< CAPA
            S> +OK Capability list follows
            S> TOP
            S> )" + offer +
                         R"(
            S> UIDL
            S> .
            C< +OK Capability list follows
            C< TOP
            C< UIDL
            C< .
            C> STLS
            C< -ERR STLS is not available on this local connection
            C> stls\s
            C< -ERR STLS is not available on this local connection
            C> NOOP
            S< NOOP
            S> +OK
            C< +OK
        )" + testsupport::kQuitTranscript));
    }
}

INSTANTIATE_TEST_SUITE_P(SessionLog, StlsOffer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LogOn" : "LogOff"; });

TEST_F(Commands, SaslExchangeRelaysEachChallengeAndMasksTheAnswers) {
    EXPECT_TRUE(Play(kGreeting + R"(
        C> AUTH LOGIN
        S< AUTH LOGIN
        S> + VXNlcm5hbWU6
        C< + VXNlcm5hbWU6
        C> YWxpY2U=
        S< YWxpY2U=
        S> + UGFzc3dvcmQ6
        C< + UGFzc3dvcmQ6
        C> c2VjcmV0
        S< c2VjcmV0
        S> +OK Logged in.
        C< +OK Logged in.
        C> AUTH PLAIN AGFsaWNlAHNlY3JldA==
        S< AUTH PLAIN AGFsaWNlAHNlY3JldA==
        S> -ERR already authenticated
        C< -ERR already authenticated
        C> AUTH
        S< AUTH
        S> +OK
        S> PLAIN
        S> LOGIN
        S> .
        C< +OK
        C< PLAIN
        C< LOGIN
        C< .
    )" + testsupport::kQuitTranscript));
    const std::string log = LogText();
    for (const char* secret : {"YWxpY2U=", "c2VjcmV0", "AGFsaWNlAHNlY3JldA=="}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
    EXPECT_NE(std::string::npos, log.find("| CLIENT | AUTH LOGIN\r\n"));
    EXPECT_NE(std::string::npos, log.find("| CLIENT | AUTH PLAIN <USER_CREDENTIALS>\r\n"));
    EXPECT_NE(std::string::npos, log.find("| CLIENT | <USER_CREDENTIALS>\r\n"));
}

// A client that pipelines its SASL answers sends them before it can know that
// the AUTH was refused; they reach the server as commands, never the log.
TEST_F(Commands, PipelinedSaslAnswersAfterARefusalAreMasked) {
    EXPECT_TRUE(Play(kGreeting + R"(
        C> AUTH PLAIN
        C> AGFsaWNlAHNlY3JldA==
        S< AUTH PLAIN
        S> -ERR Unsupported authentication mechanism.
        C< -ERR Unsupported authentication mechanism.
        S< AGFsaWNlAHNlY3JldA==
        S> -ERR Unknown command.
        C< -ERR Unknown command.
        C> AUTH LOGIN
        C> YWxpY2U=
        C> c2VjcmV0
        S< AUTH LOGIN
        S> -ERR Unsupported authentication mechanism.
        C< -ERR Unsupported authentication mechanism.
        S< YWxpY2U=
        S> -ERR Unknown command.
        C< -ERR Unknown command.
        S< c2VjcmV0
        S> -ERR Unknown command.
        C< -ERR Unknown command.
        C> NOOP
        S< NOOP
        S> +OK
        C< +OK
    )" + testsupport::kQuitTranscript));
    const std::string log = LogText();
    for (const char* secret : {"AGFsaWNlAHNlY3JldA==", "YWxpY2U=", "c2VjcmV0"}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
    // The masking ends with the answers: the next command is logged as it is.
    EXPECT_NE(std::string::npos, log.find("| CLIENT | NOOP\r\n"));
}

}  // namespace
