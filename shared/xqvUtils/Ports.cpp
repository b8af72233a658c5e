#include "shared/xqvUtils/Ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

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

uint16_t FindFreePort(std::span<const TPortRange> ranges) {
    for (const auto& r : ranges) {
        auto table = PortTable(std::span<const TPortRange>(&r, 1));
        if (uint16_t port = FirstFreePort(table, static_cast<int>(table.size()) - 1)) return port;
    }
    throw EPortError("Unable to assign a port!");
}

uint16_t FindFreePort() { return FindFreePort(kListenerPortRanges); }

}  // namespace xqvUtils
