#include "shared/xqvUtils/Ports.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/text/Ascii.h"

namespace xqvUtils {

bool IsPortFree(uint16_t port) {
    if (port == 0) return false;  // binding 0 always succeeds: it asks for any port
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

uint16_t FirstFreePort(std::span<const uint16_t> table, int lastIndex) {
    if (lastIndex < 0 || table.empty()) return 0;
    size_t end = std::min(table.size(), static_cast<size_t>(lastIndex) + 1);
    for (size_t i = 0; i < end; ++i) {
        if (IsPortFree(table[i])) return table[i];
    }
    return 0;
}

std::vector<uint16_t> PortTable(std::span<const TPortRange> ranges) {
    std::vector<uint16_t> ports;
    for (const auto& r : ranges) {
        for (uint32_t p = r.first; p <= r.last; ++p) ports.push_back(static_cast<uint16_t>(p));
    }
    return ports;
}

uint16_t FindFreePort(std::span<const TPortRange> ranges) { return FindFreePort(ranges, {}); }

uint16_t FindFreePort(std::span<const TPortRange> ranges, const std::set<uint16_t>& taken) {
    for (const auto& r : ranges) {
        for (uint32_t p = r.first; p <= r.last; ++p) {
            const auto port = static_cast<uint16_t>(p);
            if (!taken.contains(port) && IsPortFree(port)) return port;
        }
    }
    throw EPortError("Unable to assign a port!");
}

namespace {

bool OwnV4(uint32_t hostOrder) { return (hostOrder >> 24) == 127 || hostOrder == 0; }

bool OwnV6(const in6_addr& a) {
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        uint32_t v4 = 0;
        std::memcpy(&v4, a.s6_addr + 12, 4);
        return OwnV4(ntohl(v4));
    }
    return false;
}

// The IPv4 address an IPv6 one maps, if it maps one.
bool MappedV4(const in6_addr& a, in_addr& v4) {
    if (!IN6_IS_ADDR_V4MAPPED(&a)) return false;
    std::memcpy(&v4.s_addr, a.s6_addr + 12, 4);
    return true;
}

// Whether the address belongs to one of this machine's interfaces.
bool LocalAddress(const sockaddr* address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    in_addr v4{};
    bool isV4 = address->sa_family == AF_INET;
    if (isV4) v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    const in6_addr* v6 = nullptr;
    if (address->sa_family == AF_INET6) {
        v6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        isV4 = MappedV4(*v6, v4);
    }
    bool local = false;
    for (const ifaddrs* i = list; i && !local; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET && isV4)
            local = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr;
        else if (i->ifa_addr->sa_family == AF_INET6 && v6 && !isV4)
            local = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, v6,
                                sizeof *v6) == 0;
    }
    ::freeifaddrs(list);
    return local;
}

bool OwnAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET &&
        OwnV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr)))
        return true;
    if (address->sa_family == AF_INET6 &&
        OwnV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr))
        return true;
    return (address->sa_family == AF_INET || address->sa_family == AF_INET6) &&
           LocalAddress(address);
}

// Whether any address the system's resolver (its hosts file included) gives
// for the host is this machine's.
bool ResolvesToOwn(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    bool own = false;
    for (const addrinfo* a = found; a && !own; a = a->ai_next) own = OwnAddress(a->ai_addr);
    ::freeaddrinfo(found);
    return own;
}

}  // namespace

bool IsOwnHost(std::string_view host) {
    std::string h = platform::text::AsciiLower(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (!h.empty() && h.back() == '.') h.pop_back();  // the root of a fully qualified name
    if (h.empty() || h.find('\0') != std::string::npos) return false;
    if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return true;
    // inet_aton takes the classic forms a connect would: "127.1", octal, hex, one number.
    in_addr v4{};
    if (::inet_aton(h.c_str(), &v4) != 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = v4;
        return OwnAddress(reinterpret_cast<const sockaddr*>(&address));
    }
    // IPv6 forms and names: every address the relay could connect to.
    return ResolvesToOwn(h);
}

uint16_t FindFreePort() { return FindFreePort(kListenerPortRanges); }

}  // namespace xqvUtils
