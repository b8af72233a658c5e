// The classification of a retrieved message, in the order that decides it:
// a black-listed sender (From or any Reply-To), then a white-listed From,
// then a relay on the DNS blacklist (the first Received header only: the
// relay that handed the message over), then the scoring program. The lists
// are read on the main thread, in one call per message, and count their
// hits; the DNS blacklist and the scoring program run on the session's thread.
//
// A DNS blacklist that no server answers for costs a session one wait: once a
// lookup of the session has timed out, the session's later mail goes on
// without asking the blacklist again, and the next session asks it afresh.
// The user is told when the blacklist stops answering, and again only after
// it has answered in between.
//
// Threads: the session thread. Borrowed: the main-thread link and the log.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/xqvListener/MainThread.h"
#include "core/xqvListener/SessionLog.h"
#include "core/xqvMessage/xqvMessage.h"
#include "shared/xqvUtils/Dnsbl.h"

namespace xqvListener {

// Quarantine reasons, as the Quarantine page shows them.
inline constexpr const char* kReasonBlacklisted = "Blacklisted sender";
inline constexpr const char* kReasonOpenRelay = "Received from open-relay server";
inline constexpr const char* kReasonSpam = "SPAM threshold reached";

enum class TVerdict {
    Blacklisted,  // the sender is black-listed (whatever else holds)
    Whitelisted,  // the From address is white-listed
    OpenRelay,    // handed over by a relay on the DNS blacklist
    Spam,         // the scoring program says so
    Ham,          // the scoring program says not, or could not run
};
// Whether the verdict came from the scoring program, which takes a while.
inline bool WasScored(TVerdict v) { return v == TVerdict::Spam || v == TVerdict::Ham; }

// The reversed relay address to look up for the first line of a Received
// header: its first bracketed token as a dotted IPv4 address, octets in reverse
// order. None when there is no bracketed token, it is not an IPv4 address, or
// the address is private (10/8, 172.16/12, 192.168/16) or loopback (127/8),
// which no public blacklist can list.
std::optional<std::string> ReversedRelayAddress(std::string_view receivedLine);

class TClassifier {
  public:
    // programFolder: the folder of the scoring program and its rules;
    // dnsbl: the time-outs of each DNS blacklist lookup.
    TClassifier(TMainThreadLink& mainThread, TSessionLog& log, std::string programFolder,
                const xqvUtils::TDnsblOptions& dnsbl = {})
        : main_(mainThread), log_(log), programFolder_(std::move(programFolder)), dnsbl_(dnsbl) {}

    // A session starts: the DNS blacklist is asked again.
    void BeginSession() { blacklistSilent_ = false; }

    // The list the address is on; counts the hit on the list that matched.
    // Throws when the main thread cannot be reached.
    TListMatch MatchSender(const std::string& address);
    // The verdict on the message in messageFile, whose header is given.
    TVerdict Classify(const std::string& messageFile, const xqvMessage::TMessageHeader& header);

  private:
    struct TSenderCheck {
        bool Blacklisted = false;
        bool Whitelisted = false;  // only asked when not black-listed
        bool ListedRelay = false;
        // The lists could not be asked (nothing else was then checked).
        std::exception_ptr ListsFailure;
    };
    // The lists, then the relay. Failures are logged; what was found before
    // one counts.
    TSenderCheck CheckSender(const xqvMessage::TMessageHeader& header);
    // Main thread: the black list for From, then for each Reply-To, then the
    // white list for From; each hit counted as a call of its own would.
    static void MatchLists(ISessionPort& port, const xqvMessage::TMessageHeader& header,
                           TSenderCheck& check);
    // The first line of the first Received header names a listed relay.
    bool RelayIsListed(const std::string& receivedLine);
    // A scorer that cannot run never costs the user a message: not spam.
    bool IsSpam(const std::string& messageFile);

    TMainThreadLink& main_;
    TSessionLog& log_;
    std::string programFolder_;
    xqvUtils::TDnsblOptions dnsbl_;
    // A lookup of this session found no server answering.
    bool blacklistSilent_ = false;
};

}  // namespace xqvListener
