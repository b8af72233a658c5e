#include "shared/xqvUtils/Dnsbl.h"

#include "platform/dns/Resolver.h"
#include "platform/log/ProgramLog.h"
#include "shared/RegistryCalls/RegistryCalls.h"

namespace xqvUtils {

std::string BlacklistZone() {
    auto v = RegistryCalls::GetRegistryValue(RegistryCalls::HKEY_CURRENT_USER, kBlacklistOptionsKey,
                                             RegistryCalls::TRegKind::String, kBlacklistZoneValue);
    auto zone = RegistryCalls::VarToString(v);
    if (!zone || zone->empty()) return std::string(kDefaultBlacklistZone);
    return *zone;
}

std::optional<std::string> CanonicalReversedAddress(std::string_view text) {
    std::string out;
    int parts = 0;
    size_t pos = 0;
    while (true) {
        size_t dot = text.find('.', pos);
        std::string_view part = text.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
        if (part.empty() || part.size() > 3) return std::nullopt;
        if (part.size() > 1 && part[0] == '0') return std::nullopt;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return std::nullopt;
        if (++parts > 4) return std::nullopt;
        if (!out.empty()) out += '.';
        out += part;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (parts != 4) return std::nullopt;
    return out;
}

bool CheckDNSBlacklist(std::string_view reversedAddress, const TNotifyHook& notify,
                       const TDnsblOptions& options, TDnsblLookup* lookup) {
    TDnsblLookup made = TDnsblLookup::NotMade;
    if (!lookup) lookup = &made;
    *lookup = TDnsblLookup::NotMade;
    try {
        auto address = CanonicalReversedAddress(reversedAddress);
        if (!address) return false;
        std::string zone = BlacklistZone();
        while (!zone.empty() && zone.front() == '.') zone.erase(0, 1);
        if (zone.empty()) return false;

        platform::dns::ResolverOptions ro;
        ro.attemptTimeout = options.attemptTimeout;
        ro.tries = options.tries;
        ro.totalTimeout = options.totalTimeout;
        auto result = platform::dns::LookupIPv4(*address + "." + zone, ro);

        bool listed = false;
        int32_t wParam = 1;
        *lookup = TDnsblLookup::Answered;
        switch (result.status) {
            case platform::dns::LookupStatus::Unavailable:
                *lookup = TDnsblLookup::NotMade;
                return false;
            case platform::dns::LookupStatus::Answer: {
                // Blacklists answer in 127.0.0.0/24; anything else (a wildcard, a
                // resolver's error code in 127.255.255.0/24) is not a listing.
                const auto& a = result.addresses.front();
                listed = a[0] == 127 && a[1] == 0 && a[2] == 0;
                wParam = 0;
                break;
            }
            case platform::dns::LookupStatus::NoData:
                wParam = 0;
                break;
            case platform::dns::LookupStatus::NotFound:
                wParam = 1;
                break;
            case platform::dns::LookupStatus::TimedOut:
                *lookup = TDnsblLookup::NoAnswer;
                wParam = 1;
                break;
            case platform::dns::LookupStatus::Failed:
                *lookup = TDnsblLookup::Failed;
                wParam = 1;
                break;
        }
        if (notify) {
            try {
                platform::messages::TMessage msg;
                msg.Msg = WM_DNSBL_RESULT;
                msg.WParam = wParam;
                notify(msg);
            } catch (...) {
                platform::log::LogCurrentException("xqvUtils", "CheckDNSBlacklist");
                // The message only informs; a failing hook must not change the verdict.
            }
        }
        return listed;
    } catch (...) {
        return false;
    }
}

}  // namespace xqvUtils
