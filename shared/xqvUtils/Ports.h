// Free local TCP ports for the accounts' POP3 listeners. Ports always come from
// the same three ranges so that a mail client's settings stay recognisable.
//
// Threads: any thread may call these; they keep no state. The test bind and the
// listener's later bind are not atomic: another program may take the port in
// between, and the listener must cope with that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace xqvUtils {

struct TPortRange {
    uint16_t first;
    uint16_t last;  // inclusive
};

// The listener ranges in search order, each searched upwards.
inline constexpr TPortRange kListenerPortRanges[] = {
    {3946, 3983},
    {3813, 3837},
    {3988, 3994},
};

// Raised by FindFreePort when every port of the ranges is taken.
class EPortError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// True when a TCP socket (with SO_REUSEADDR, so that a port whose last session
// is in TIME_WAIT still counts) binds to the port on the wildcard address. The
// socket never listens and is closed at once. Port 0 is never free.
bool IsPortFree(uint16_t port);

// The first port of table[0..lastIndex] that IsPortFree accepts; 0 when none
// does. A lastIndex beyond the table is taken as its end; a negative one
// searches nothing.
uint16_t FirstFreePort(std::span<const uint16_t> table, int lastIndex);

// The ports of the ranges, in order.
std::vector<uint16_t> PortTable(std::span<const TPortRange> ranges);

// FirstFreePort over the listener ranges (or the given ones, for tests);
// throws EPortError "Unable to assign a port!" when all are taken.
uint16_t FindFreePort();
uint16_t FindFreePort(std::span<const TPortRange> ranges);
// The same, passing over the ports in taken: ports that accounts hold while
// their listeners do not run, which a bind alone would find free.
uint16_t FindFreePort(std::span<const TPortRange> ranges, const std::set<uint16_t>& taken);

// True when a connection to host reaches this machine itself, where the
// accounts' listeners are: "localhost" and names below it, any loopback
// address (127.0.0.0/8, ::1, their IPv4-mapped forms), the unspecified
// address (0.0.0.0, ::) and an address of one of the machine's interfaces, in
// every numeric spelling the resolver accepts ("127.1", "2130706433",
// "0x7f000001", "0177.0.0.1", "[::ffff:127.0.0.1]"), and any name the system's
// resolver (hosts file included) maps to one of them, such as the machine's
// own host name. A name blocks for its lookup; one that does not resolve is
// not this machine.
bool IsOwnHost(std::string_view host);

}  // namespace xqvUtils
