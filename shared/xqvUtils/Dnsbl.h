// The DNS blacklist check: asks the blacklist zone whether the relay that
// handed a message over is listed, by resolving "<reversed address>.<zone>".
//
// Threads: called on a proxy session thread, which it blocks for the length of
// the lookup. The result message goes to a hook the caller supplies; the hook
// is called on the session thread and must not wait for the main thread (post
// the message, never send it), or a session could deadlock against it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/messages/ProgramMessages.h"
#include "shared/RegistrySchema/RegistrySchema.h"

namespace xqvUtils {

// A lookup finished (message 1330): WParam 0 for an answer or a name without
// an address record, 1 for any other failure (no such name, no server
// answered); LParam 0.
using platform::messages::WM_DNSBL_RESULT;

// Registry place of the zone (HKEY_CURRENT_USER, string value); an empty or
// missing value means kDefaultBlacklistZone.
inline constexpr std::string_view kBlacklistOptionsKey = RegistrySchema::kBlacklistZone.Key;
inline constexpr std::string_view kBlacklistZoneValue = RegistrySchema::kBlacklistZone.Name;
inline constexpr std::string_view kDefaultBlacklistZone =
    RegistrySchema::kBlacklistZone.DefaultText;

// The zone in force: the setting, or the default.
std::string BlacklistZone();

// Receives the result message; must not block (it posts, for example through
// the main dispatcher's post()).
using TNotifyHook = std::function<void(const platform::messages::TMessage& message)>;

struct TDnsblOptions {
    std::chrono::milliseconds attemptTimeout{3000};  // per server and try
    int tries = 2;
    std::chrono::milliseconds totalTimeout{15000};  // the whole lookup
};

// The four decimal octets 0-255 of text joined by dots, without leading zeros;
// nothing for anything else. Only such a text is ever put into a query.
std::optional<std::string> CanonicalReversedAddress(std::string_view text);

// What became of a check's lookup, for a caller that acts on more than the verdict.
enum class TDnsblLookup {
    NotMade,   // nothing was asked: not four octets, no zone, no resolver
    Answered,  // a server answered (an address, no address, no such name)
    NoAnswer,  // no server answered within the time-outs
    Failed,    // any other failure (refused, server failure, bad reply)
};

// True when the relay is listed: the first address of the answer lies in
// 127.0.0.0/24. A reversed address that is not four octets is not looked up,
// counts as not listed and sends nothing; so does a resolver that cannot be
// set up. Otherwise WM_DNSBL_RESULT goes to notify (when set). A lookup that
// no server answered counts as not listed. lookup (when set) receives what
// became of the lookup. Never throws.
bool CheckDNSBlacklist(std::string_view reversedAddress, const TNotifyHook& notify,
                       const TDnsblOptions& options = {}, TDnsblLookup* lookup = nullptr);

}  // namespace xqvUtils
