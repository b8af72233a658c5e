#include "platform/dns/Resolver.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform::dns {

namespace {

struct QueryState {
    bool done = false;
    LookupResult result;
};

void OnReply(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* state = static_cast<QueryState*>(arg);
    state->done = true;
    switch (status) {
        case ARES_SUCCESS: {
            ares_addrttl ttls[32];
            int count = 32;
            int rc = ares_parse_a_reply(abuf, alen, nullptr, ttls, &count);
            if (rc == ARES_SUCCESS && count > 0) {
                state->result.status = LookupStatus::Answer;
                for (int i = 0; i < count; ++i) {
                    const auto* b = reinterpret_cast<const uint8_t*>(&ttls[i].ipaddr.s_addr);
                    state->result.addresses.push_back({b[0], b[1], b[2], b[3]});
                }
            } else if (rc == ARES_SUCCESS || rc == ARES_ENODATA) {
                state->result.status = LookupStatus::NoData;
            } else {
                state->result.status = LookupStatus::Failed;
            }
            break;
        }
        case ARES_ENODATA:
            state->result.status = LookupStatus::NoData;
            break;
        case ARES_ENOTFOUND:
            state->result.status = LookupStatus::NotFound;
            break;
        case ARES_ETIMEOUT:
            state->result.status = LookupStatus::TimedOut;
            break;
        default:
            state->result.status = LookupStatus::Failed;
            break;
    }
}

class Channel {
  public:
    ~Channel() {
        if (ok_) ares_destroy(channel_);
    }
    bool Init(const ResolverOptions& options) {
        static std::once_flag once;
        static int libStatus = ARES_SUCCESS;
        std::call_once(once, [] { libStatus = ares_library_init(ARES_LIB_INIT_ALL); });
        if (libStatus != ARES_SUCCESS) return false;

        ares_options opts{};
        opts.timeout = static_cast<int>(options.attemptTimeout.count());
        opts.tries = options.tries < 1 ? 1 : options.tries;
        opts.flags = ARES_FLAG_NOSEARCH;
        int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS;
        if (ares_init_options(&channel_, &opts, mask) != ARES_SUCCESS) return false;
        ok_ = true;
        if (const char* servers = std::getenv("QUILLON_DNS_SERVERS"); servers && *servers) {
            if (ares_set_servers_ports_csv(channel_, servers) != ARES_SUCCESS) return false;
        }
        return true;
    }
    ares_channel get() const { return channel_; }

  private:
    ares_channel channel_ = nullptr;
    bool ok_ = false;
};

}  // namespace

LookupResult LookupIPv4(const std::string& name, const ResolverOptions& options) {
    QueryState state;  // outlives the channel, whose destruction may still call back
    Channel channel;
    if (!channel.Init(options)) return {LookupStatus::Unavailable, {}};

    ares_query(channel.get(), name.c_str(), ns_c_in, ns_t_a, OnReply, &state);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + options.totalTimeout;
    while (!state.done) {
        auto now = Clock::now();
        if (now >= deadline) {
            ares_cancel(channel.get());  // calls OnReply with ARES_ECANCELLED
            state.result = {LookupStatus::TimedOut, {}};
            break;
        }
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        int bits = ares_getsock(channel.get(), socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short ev = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
            if (ev == 0) continue;
            fds[n++] = pollfd{socks[i], ev, 0};
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        timeval maxtv{static_cast<time_t>(left.count() / 1000),
                      static_cast<suseconds_t>((left.count() % 1000) * 1000)};
        timeval tv{};
        timeval* wait = ares_timeout(channel.get(), &maxtv, &tv);
        int ms = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
        int rc = ::poll(fds, n, ms);
        if (rc < 0 && errno != EINTR) {
            ares_cancel(channel.get());
            break;
        }
        if (rc <= 0) {
            // Time-outs of single tries are handled by c-ares itself.
            ares_process_fd(channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            ares_socket_t r =
                (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
            ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
            if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD) ares_process_fd(channel.get(), r, w);
        }
    }
    if (!state.done) return {LookupStatus::Failed, {}};
    return state.result;
}

}  // namespace platform::dns
