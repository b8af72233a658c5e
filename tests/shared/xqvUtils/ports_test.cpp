#include "shared/xqvUtils/Ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace xqvUtils;

// A TCP listener on the wildcard address at a port the kernel picks, held for
// the object's lifetime: a port that is certainly taken.
class HeldPort {
  public:
    explicit HeldPort(bool reuseAddress = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = reuseAddress ? 1 : 0;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "cannot hold a port";
        port_ = ntohs(a.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port that was free a moment ago.
uint16_t ReleasedPort() {
    HeldPort p;
    return p.port();
}

TEST(Ports, IsPortFree) {
    HeldPort held;
    EXPECT_FALSE(IsPortFree(held.port()));
    EXPECT_TRUE(IsPortFree(ReleasedPort()));
    EXPECT_FALSE(IsPortFree(0));
}

TEST(Ports, PortInTimeWaitCountsAsFree) {
    uint16_t port = 0;
    {
        // The server side closes first, so its end of the connection stays in
        // TIME_WAIT on the port after the listener is gone. Our listeners set
        // SO_REUSEADDR, and the accepted connection inherits it.
        HeldPort listener(true);
        port = listener.port();
        int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        int server = ::accept(listener.fd(), nullptr, nullptr);
        ASSERT_GE(server, 0);
        ::close(server);
        char c;
        EXPECT_EQ(::read(client, &c, 1), 0);  // the server's FIN arrived
        ::close(client);
    }
    EXPECT_TRUE(IsPortFree(port));
}

TEST(Ports, FirstFreePortHonoursOrderAndLastIndex) {
    HeldPort a, b;
    uint16_t free1 = ReleasedPort(), free2 = ReleasedPort();
    std::vector<uint16_t> table = {0, a.port(), b.port(), free1, free2};
    EXPECT_EQ(FirstFreePort(table, 4), free1);
    EXPECT_EQ(FirstFreePort(table, 100), free1);
    EXPECT_EQ(FirstFreePort(table, 2), 0);
    EXPECT_EQ(FirstFreePort(table, -1), 0);
    EXPECT_EQ(FirstFreePort({}, 3), 0);
}

TEST(Ports, FindFreePortSearchesTheRangesInOrder) {
    HeldPort first, second;
    uint16_t later = ReleasedPort();
    // Taken first port: the next range's port is used.
    std::vector<TPortRange> ranges = {
        {first.port(), first.port()}, {second.port(), second.port()}, {later, later}};
    EXPECT_EQ(FindFreePort(ranges), later);

    ranges.pop_back();
    try {
        FindFreePort(ranges);
        ADD_FAILURE() << "no error";
    } catch (const EPortError& e) {
        EXPECT_STREQ(e.what(), "Unable to assign a port!");
    }
}

TEST(Ports, FindFreePortPassesOverTakenPorts) {
    const uint16_t one = ReleasedPort(), two = ReleasedPort();
    const std::vector<TPortRange> ranges = {{one, one}, {two, two}};
    EXPECT_EQ(FindFreePort(ranges, {one}), two);
    EXPECT_THROW(FindFreePort(ranges, {one, two}), EPortError);
}

TEST(Ports, OwnHostIsEverySpellingOfThisMachine) {
    struct Case {
        const char* host;
        bool own;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.1", true},
        {"127.0.1", true},
        {"2130706433", true},
        {"0x7f000001", true},
        {"0177.0.0.1", true},
        {"0177.1", true},
        {"127.255.255.255", true},
        {"0.0.0.0", true},
        {"0", true},
        {"::", true},
        {"::1", true},
        {"[::1]", true},
        {"0000::0001", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:0.0.0.0", true},
        {"::ffff:7f01:203", true},
        {"LOCALHOST", true},
        {"localhost.", true},
        {"a.localhost", true},
        {"::1%1", true},
        {"128.0.0.1", false},
        {"10.0.0.127", false},
        {"2147483648", false},
        {"0x80000001", false},
        {"::2", false},
        {"::ffff:10.1.2.3", false},
        {"fe80::1", false},
        {"pop.example.org", false},
        {"127.example.org", false},
        {"localhost.example.org", false},
        {"notlocalhost", false},
        {"", false},
        {"[]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsOwnHost(c.host), c.own) << c.host;

    // Names are resolved: the machine's own host name (which the hosts file
    // maps to this machine) and localhost; a name of the reserved ".invalid"
    // domain resolves to nothing.
    char hostName[256] = {};
    ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
    // (A host name the resolver does not know reaches no machine at all.)
    addrinfo* found = nullptr;
    const bool resolves = ::getaddrinfo(hostName, nullptr, nullptr, &found) == 0;
    if (resolves) ::freeaddrinfo(found);
    EXPECT_EQ(IsOwnHost(hostName), resolves) << hostName;
    EXPECT_EQ(IsOwnHost(std::string(hostName) + "."), resolves) << hostName;
    EXPECT_FALSE(IsOwnHost("pop.quillon-test.invalid"));

    // Each address of the machine's interfaces, in its text form.
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr ||
            (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = i->ifa_addr->sa_family == AF_INET
                              ? static_cast<const void*>(
                                    &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
                              : static_cast<const void*>(
                                    &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
        ASSERT_NE(::inet_ntop(i->ifa_addr->sa_family, raw, text, sizeof text), nullptr);
        EXPECT_TRUE(IsOwnHost(text)) << i->ifa_name << " " << text;
    }
    ::freeifaddrs(list);
}

TEST(Ports, ListenerRanges) {
    auto table = PortTable(kListenerPortRanges);
    ASSERT_EQ(table.size(), 70u);
    EXPECT_EQ(table.front(), 3946);
    EXPECT_EQ(table[37], 3983);
    EXPECT_EQ(table[38], 3813);
    EXPECT_EQ(table[62], 3837);
    EXPECT_EQ(table[63], 3988);
    EXPECT_EQ(table.back(), 3994);
}

}  // namespace
