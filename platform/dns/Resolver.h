// IPv4 address lookups through c-ares, for the DNS blacklist check. The
// servers are the system resolver's (/etc/resolv.conf) unless the environment
// variable QUILLON_DNS_SERVERS gives a comma-separated list of host:port, which
// tests use to point the lookup at a local server.
//
// Threads: any thread may call LookupIPv4; each call has its own resolver
// channel and blocks the caller until the answer or the time-out.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::dns {

enum class LookupStatus {
    Answer,       // at least one address came back
    NoData,       // the name exists but has no address record
    NotFound,     // the name does not exist (NXDOMAIN)
    TimedOut,     // no server answered within the time-outs
    Failed,       // no usable answer: refused, server failure, bad reply
    Unavailable,  // the resolver could not be set up; nothing was asked
};

struct LookupResult {
    LookupStatus status = LookupStatus::Failed;
    std::vector<std::array<uint8_t, 4>> addresses;  // in answer order
};

struct ResolverOptions {
    std::chrono::milliseconds attemptTimeout{3000};  // per server and try
    int tries = 2;
    std::chrono::milliseconds totalTimeout{15000};  // the whole lookup, whatever happens
};

// Asks for the A records of the fully qualified name (no search domains, no
// hosts file).
LookupResult LookupIPv4(const std::string& name, const ResolverOptions& options = {});

}  // namespace platform::dns
