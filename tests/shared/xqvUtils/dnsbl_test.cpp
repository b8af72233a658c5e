#include "shared/xqvUtils/Dnsbl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/RegistryCalls/RegistryCalls.h"
#include "support/Dnsmasq.h"
#include "support/TestEnv.h"

namespace {

using namespace xqvUtils;
using platform::messages::TMessage;

void SetZone(const std::string& zone) {
    ASSERT_TRUE(RegistryCalls::SetRegistryValue(
        RegistryCalls::HKEY_CURRENT_USER, kBlacklistOptionsKey, true,
        RegistryCalls::TRegKind::String, kBlacklistZoneValue, zone));
}

TDnsblOptions Quick() {
    TDnsblOptions o;
    o.attemptTimeout = std::chrono::milliseconds(200);
    o.tries = 1;
    o.totalTimeout = std::chrono::milliseconds(5000);
    return o;
}

struct Recorder {
    std::vector<TMessage> messages;
    TNotifyHook hook() {
        return [this](const TMessage& m) { messages.push_back(m); };
    }
};

class DnsblTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dns_.emplace(env_.Root(), std::vector<std::string>{
                                      "local=/bl.test/",
                                      "host-record=2.0.0.127.bl.test,127.0.0.2",
                                      "host-record=1.1.0.127.bl.test,127.0.1.1",
                                      "host-record=3.2.1.10.bl.test,10.127.0.0",
                                      "txt-record=4.4.4.4.bl.test,\"text only\"",
                                  });
        ASSERT_TRUE(dns_->Running()) << dns_->Error();
        env_.Set("QUILLON_DNS_SERVERS", dns_->Server());
        SetZone("bl.test");
    }

    testsupport::TestEnv env_;
    std::optional<testsupport::Dnsmasq> dns_;
};

TEST_F(DnsblTest, AnswersAndFailures) {
    struct Case {
        const char* reversed;
        bool listed;
        int wParam;
    } cases[] = {
        {"2.0.0.127", true, 0},   // 127.0.0.2: listed
        {"1.1.0.127", false, 0},  // 127.0.1.1: an answer, but not a listing
        {"3.2.1.10", false, 0},   // 10.127.0.0 merely contains "127.0.0"
        {"4.4.4.4", false, 0},    // the name exists without an address
        {"9.9.9.9", false, 1},    // no such name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reversed);
        Recorder r;
        TDnsblLookup lookup = TDnsblLookup::NotMade;
        EXPECT_EQ(CheckDNSBlacklist(c.reversed, r.hook(), Quick(), &lookup), c.listed);
        EXPECT_EQ(lookup, TDnsblLookup::Answered);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0].Msg, 1330u);
        EXPECT_EQ(r.messages[0].WParam, c.wParam);
        EXPECT_EQ(r.messages[0].LParam, 0);
    }
    // Without a hook the verdict is the same.
    EXPECT_TRUE(CheckDNSBlacklist("2.0.0.127", nullptr, Quick()));
}

TEST_F(DnsblTest, AddressesThatAreNotFourOctetsAreNeverLookedUp) {
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.127", "2.0.0.127.", ".2.0.0.127",
                            "2..0.127", "02.0.0.127", "2.0.0.127.bl.test", "a.b.c.d", " 2.0.0.127",
                            "2.0.0.127\n", "2.0.0.1277", "-1.0.0.127"}) {
        SCOPED_TRACE(bad);
        Recorder r;
        TDnsblLookup lookup = TDnsblLookup::Answered;
        EXPECT_FALSE(CheckDNSBlacklist(bad, r.hook(), Quick(), &lookup));
        EXPECT_EQ(lookup, TDnsblLookup::NotMade);
        EXPECT_TRUE(r.messages.empty());
    }
    EXPECT_EQ(CanonicalReversedAddress("0.255.10.1"), "0.255.10.1");
}

TEST_F(DnsblTest, ZoneSetting) {
    EXPECT_EQ(BlacklistZone(), "bl.test");
    SetZone("other.test");
    Recorder r;
    EXPECT_FALSE(CheckDNSBlacklist("2.0.0.127", r.hook(), Quick()));
    ASSERT_EQ(r.messages.size(), 1u);
    SetZone("");
    EXPECT_EQ(BlacklistZone(), std::string(kDefaultBlacklistZone));
}

TEST(Dnsbl, ServerThatNeverAnswersIsNotListedAndSaysSo) {
    testsupport::TestEnv env;
    SetZone("bl.test");
    // A UDP socket that takes the query and never replies.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    env.Set("QUILLON_DNS_SERVERS", "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));

    Recorder r;
    TDnsblLookup lookup = TDnsblLookup::NotMade;
    EXPECT_FALSE(CheckDNSBlacklist("2.0.0.127", r.hook(), Quick(), &lookup));
    EXPECT_EQ(lookup, TDnsblLookup::NoAnswer);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].WParam, 1);
    // The whole lookup's bound ends a wait that the single tries would not.
    TDnsblOptions bounded = Quick();
    bounded.attemptTimeout = std::chrono::milliseconds(60000);
    bounded.totalTimeout = std::chrono::milliseconds(300);
    EXPECT_FALSE(CheckDNSBlacklist("2.0.0.127", nullptr, bounded, &lookup));
    EXPECT_EQ(lookup, TDnsblLookup::NoAnswer);
    ::close(fd);
}

TEST(Dnsbl, ResolverThatCannotStartSendsNothing) {
    testsupport::TestEnv env;
    SetZone("bl.test");
    env.Set("QUILLON_DNS_SERVERS", "not a server list");
    Recorder r;
    TDnsblLookup lookup = TDnsblLookup::Answered;
    EXPECT_FALSE(CheckDNSBlacklist("2.0.0.127", r.hook(), Quick(), &lookup));
    EXPECT_EQ(lookup, TDnsblLookup::NotMade);
    EXPECT_TRUE(r.messages.empty());
}

}  // namespace
