// The session's port: the one narrow way from a listener's session to the rest
// of the program. What a session needs of it: the list checks, the storing of
// messages in the quarantine and the delivery log, the session and busy
// counts, the notices (receiving, program messages), and the settings it runs
// with. The program's implementation sits over the options store
// (core/xqvOptions/ProgramSessionPort.h); tests hand the listener their own.
//
// Settings: ReadSettings gives all of them as they stand; the listener takes
// it when it is created (the session log) and at each session's start. A few
// are read again at each use, so that a change applies to the next message:
// ReadDeleteBlacklisted, ReadUseQuarantine, ReadReplacementSender and
// ReadResolveDNS.
//
// Threads: every method runs on the main thread (the main dispatcher's; the
// implementations check it in test builds, platform/messages/ThreadCheck.h),
// apart from the four reads at each use, which the session thread makes
// itself: a setting needs no main thread, and a message must not wait for it.
//
// Ownership: the listener borrows its port, which must outlive it. The
// program's port is the options store's; SetProgramSessionPort names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/xqvListener/MessageTable.h"
#include "core/xqvMessage/MessageData.h"
#include "platform/messages/ProgramMessages.h"
#include "shared/RegistrySchema/RegistrySchema.h"
#include "shared/xqvUtils/SessionKey.h"

namespace xqvXMLStorage {
struct TPreparedMessage;
}

namespace xqvListener {

using xqvUtils::TSessionKey;

// The list an address is on; the black list is asked first.
enum class TListMatch { None, BlackList, WhiteList };

// The two folders a session stores messages in.
enum class TStoreIn { Quarantine, DeliveryLog };

// Where a folder keeps its bodies and the key they are stored with
// (xqvXMLStorage::TXMLFolder::PrepareBody).
struct TStoreTarget {
    std::string ContentsFolder;
    std::string KeyText;
};

// The settings a session runs with. The defaults are the options' own, as a
// fresh registry gives them.
struct TSessionSettings {
    // The session log of the account (read when the listener is created).
    bool LogSessions = RegistrySchema::kLogSessions.DefaultNumber != 0;
    // Black-listed mail is deleted on the server before the client counts it,
    // and a black-listed message is not quarantined.
    bool DeleteBlacklisted = RegistrySchema::kDeleteBlacklisted.DefaultNumber != 0;
    // Messages over the size limit (bytes) are relayed unexamined when DontScan is set.
    TScanLimit Scan{RegistrySchema::kDontScan.DefaultNumber != 0,
                    static_cast<uint64_t>(RegistrySchema::kMaxSize.DefaultNumber) * 1024u};
    // The largest message kept in the delivery log (bytes); none: no limit.
    std::optional<uint64_t> DeliveryLogLimit =
        static_cast<uint64_t>(RegistrySchema::kMaxSizeDeliveryLog.DefaultNumber) * 1024u;
    // Suspected spam is quarantined and replaced (false: deleted).
    bool UseQuarantine = RegistrySchema::kUseQuarantine.DefaultNumber != 0;
    // The relay of each message is looked up in the DNS blacklist.
    bool ResolveDNS = RegistrySchema::kResolveDNS.DefaultNumber != 0;
    // The replacement's sender as set (ReplacementSender in Replacement.h
    // checks it); empty: the default.
    std::string ReplacementSender;
};

class ISessionPort {
  public:
    ISessionPort() = default;
    virtual ~ISessionPort() = default;
    ISessionPort(const ISessionPort&) = delete;
    ISessionPort& operator=(const ISessionPort&) = delete;

    // --- Settings.
    virtual TSessionSettings ReadSettings() = 0;
    // Any thread.
    virtual bool ReadDeleteBlacklisted() = 0;
    virtual bool ReadUseQuarantine() = 0;
    virtual std::string ReadReplacementSender() = 0;
    virtual bool ReadResolveDNS() = 0;

    // --- List checks: the list the address is on; counts the hit on the list
    // that matched.
    virtual TListMatch MatchSender(const std::string& address) = 0;
    // The white list alone.
    virtual bool MatchWhiteList(const std::string& address) = 0;

    // --- Storing.
    // The folder's own path, for a storage problem's notice.
    virtual std::string StoreFolder(TStoreIn where) = 0;
    virtual TStoreTarget StoreTarget(TStoreIn where) = 0;
    // Adds a message whose body was prepared for the folder (the folder owns
    // the body from then on); true only once its row and body are on disk.
    // Costs the same however many rows the folder holds. Throws as the
    // folder's AddPreparedMessage does.
    virtual bool StorePrepared(TStoreIn where, const xqvXMLStorage::TPreparedMessage& message) = 0;
    // The session's delivery-log rows in one batch; true when every row and
    // body is on disk.
    virtual bool StoreInDeliveryLog(const std::vector<xqvXMLStorage::TPreparedMessage>& batch) = 0;
    // Writes the lists' hits of the session to disk.
    virtual void FlushLists() = 0;
    // The account's messages released from the quarantine: appended to list
    // (numbered after what is in it), and counted (sizes added to octets).
    virtual void ReleasedList(const std::string& accountUID, xqvMessage::TMsgArray& list) = 0;
    virtual int CountReleased(const std::string& accountUID, uint64_t& octets) = 0;
    // The stored body of a released message; empty when there is none.
    virtual std::string ReleasedPath(const std::string& accountUID,
                                     const std::string& fileName) = 0;
    // Removes a released message from the quarantine once it is delivered.
    virtual void RemoveReleased(const std::string& fileName) = 0;

    // --- Counts. The session count brackets a whole session, the busy count
    // the part that talks to the server.
    virtual void ChangeSessionCount(bool up) = 0;
    virtual void ChangeBusyCount(bool up) = 0;

    // --- Notices, from the account's window on the session's behalf: a
    // session began or ended receiving, and program messages (1327: the
    // session's mail counts) for the program to dispatch.
    virtual void BeginReceiving(TSessionKey key) = 0;
    virtual void EndReceiving(TSessionKey key) = 0;
    virtual void DispatchProgramMessage(platform::messages::TMessage& message) = 0;
};

// The program's port (the options store's), or null while there is none. Main thread.
ISessionPort* ProgramSessionPort();
void SetProgramSessionPort(ISessionPort* port);

}  // namespace xqvListener
