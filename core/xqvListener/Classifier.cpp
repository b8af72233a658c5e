#include "core/xqvListener/Classifier.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>

#include "core/xqvEngine/xqvEngine.h"
#include "core/xqvListener/UserNotice.h"
#include "core/xqvXMLStorage/AddressList.h"

namespace xqvListener {

using xqvMessage::TMessageHeader;

namespace {

// The blacklist's silence has been told, and it has not answered since. One
// for the program: every account asks the same servers.
std::atomic<bool> silenceTold{false};

}  // namespace

std::optional<std::string> ReversedRelayAddress(std::string_view line) {
    // "[" starts a token afresh, "]" ends it; the first non-empty token counts.
    std::string collected, token;
    bool found = false;
    for (char c : line) {
        if (c == '[') {
            collected.clear();
        } else if (c == ']') {
            size_t b = collected.find_first_not_of(" \t");
            size_t e = collected.find_last_not_of(" \t");
            if (b != std::string::npos) {
                token = collected.substr(b, e - b + 1);
                found = true;
                break;
            }
            collected.clear();
        } else {
            collected += c;
        }
    }
    if (!found) return std::nullopt;
    int octets[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= token.size() || token[pos] != '.') return std::nullopt;
            ++pos;
        }
        size_t end = pos;
        while (end < token.size() && end - pos < 4 && token[end] >= '0' && token[end] <= '9') ++end;
        if (end == pos || end - pos > 3) return std::nullopt;
        octets[i] = std::stoi(token.substr(pos, end - pos));
        if (octets[i] > 255) return std::nullopt;
        pos = end;
    }
    if (pos != token.size()) return std::nullopt;
    const bool privateOrLoopback = octets[0] == 10 || octets[0] == 127 ||
                                   (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
                                   (octets[0] == 192 && octets[1] == 168);
    if (privateOrLoopback) return std::nullopt;
    return std::to_string(octets[3]) + "." + std::to_string(octets[2]) + "." +
           std::to_string(octets[1]) + "." + std::to_string(octets[0]);
}

TListMatch TClassifier::MatchSender(const std::string& address) {
    TListMatch result = TListMatch::None;
    main_.Call([&] { result = main_.Port()->MatchSender(address); });
    return result;
}

TVerdict TClassifier::Classify(const std::string& messageFile, const TMessageHeader& header) {
    const TSenderCheck sender = CheckSender(header);
    if (sender.Blacklisted) return TVerdict::Blacklisted;
    // Without the white list's answer the message cannot be judged.
    if (sender.ListsFailure && !header.FromAddress.empty())
        std::rethrow_exception(sender.ListsFailure);
    if (sender.Whitelisted) return TVerdict::Whitelisted;
    if (sender.ListedRelay) return TVerdict::OpenRelay;
    return IsSpam(messageFile) ? TVerdict::Spam : TVerdict::Ham;
}

TClassifier::TSenderCheck TClassifier::CheckSender(const TMessageHeader& header) {
    TSenderCheck check;
    bool listsAsked = false;
    try {
        // Both lists in one call: every message waits for the main thread
        // once, and so do the other accounts' checks behind it.
        main_.Call([&] { MatchLists(*main_.Port(), header, check); });
        listsAsked = true;
        for (const auto& h : header.Lines) {
            if (h.Name != "Received") continue;
            const std::string first = h.RawValue.substr(0, h.RawValue.find_first_of("\r\n"));
            check.ListedRelay = RelayIsListed(first);
            break;  // only the first Received header names the relay that handed it over
        }
    } catch (const std::exception& e) {
        log_.Write(kKindDebug, std::string("SENDER CHECK FAILED: ") + e.what());
        if (!listsAsked) check.ListsFailure = std::current_exception();
    }
    return check;
}

void TClassifier::MatchLists(ISessionPort& port, const TMessageHeader& header,
                             TSenderCheck& check) {
    const auto blacklisted = [&port](const std::string& address) {
        return !address.empty() && port.MatchSender(address) == TListMatch::BlackList;
    };
    // The Reply-To addresses only when From is not black-listed, up to the
    // first that is.
    check.Blacklisted = blacklisted(header.FromAddress) ||
                        std::any_of(header.ReplyTo.begin(), header.ReplyTo.end(), blacklisted);
    check.Whitelisted = !check.Blacklisted && !header.FromAddress.empty() &&
                        port.MatchWhiteList(header.FromAddress);
}

bool TClassifier::RelayIsListed(const std::string& receivedLine) {
    // Read again at every check, on this thread, so a change applies to the next message.
    ISessionPort* port = main_.Port();
    if (!port || !port->ReadResolveDNS()) return false;
    if (blacklistSilent_) return false;
    const auto reversed = ReversedRelayAddress(receivedLine);
    if (!reversed) return false;
    xqvUtils::TDnsblLookup lookup = xqvUtils::TDnsblLookup::NotMade;
    const bool listed = xqvUtils::CheckDNSBlacklist(
        *reversed, [this](const platform::messages::TMessage& m) { main_.PostToWindow(m); }, dnsbl_,
        &lookup);
    if (lookup == xqvUtils::TDnsblLookup::Answered) silenceTold = false;
    if (lookup != xqvUtils::TDnsblLookup::NoAnswer) return listed;
    // Every later message would wait as long again for the same silence.
    blacklistSilent_ = true;
    log_.Write(kKindDebug, "DNS BLACKLIST DID NOT ANSWER");
    if (!silenceTold.exchange(true)) {
        const std::string zone = xqvUtils::BlacklistZone();
        TellUser(main_, "Quillon checks mail without the DNS blacklist " + zone +
                            ": no DNS server answered its lookup");
    }
    return false;
}

bool TClassifier::IsSpam(const std::string& messageFile) {
    log_.Write(kKindDebug, "CREATE ENGINE");
    xqvEngine::TEngine engine(programFolder_);
    engine.OnFailure = [this](const std::string& text) { log_.Write(kKindDebug, text); };
    log_.Write(kKindDebug, "ENGINE CREATED!");
    try {
        return engine.IsSpam(messageFile);
    } catch (const std::exception& e) {
        log_.Write(kKindDebug, std::string("ENGINE FAILED: ") + e.what());
        return false;
    }
}

}  // namespace xqvListener
