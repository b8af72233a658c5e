// What the client receives for a retrieved message, and what is kept of it:
// the message file sent dot-stuffed in bounded blocks (a whole message, or
// the header and some body lines for TOP), the replacement message in place
// of spam, and the rows of the quarantine and the delivery log made from a
// message file. Every message that is stored goes through Store (the
// quarantine, before the replacement goes out: it is the only copy) or
// StoreLater (the delivery log, after the client has the message), the two
// places that add to a folder; a released message leaves the quarantine
// only once the delivery log keeps its copy (FinishStores) or the client's
// QUIT ends the session it went out in (the listener).
//
// Threads: the session thread; the folders are reached through the main
// thread. Borrowed: the client stream, the log and the main-thread link.
#pragma once

#include <istream>
#include <optional>
#include <string>

#include "core/xqvListener/MainThread.h"
#include "core/xqvListener/SessionLog.h"
#include "core/xqvListener/StoreQueue.h"
#include "core/xqvMessage/xqvMessage.h"
#include "platform/net/LineStream.h"

namespace xqvListener {

// Which folder keeps a message.

class TDelivery {
  public:
    TDelivery(platform::net::LineStream& client, TSessionLog& log, TMainThreadLink& mainThread,
              std::string accountUID, platform::net::Millis writeTimeout)
        : client_(client),
          log_(log),
          main_(mainThread),
          accountUID_(std::move(accountUID)),
          timeout_(writeTimeout) {}

    // Sends "+OK  <size>" (a released message: "+OK <size> octets"), then the
    // file's lines dot-stuffed, then ".". Sends nothing when there is no file.
    void Deliver(const std::string& path, bool released = false);
    // Sends a message file's lines dot-stuffed, then "."; with bodyLines, only
    // the header and that many body lines (TOP).
    void SendMessageFile(std::istream& in, std::optional<uint64_t> bodyLines);
    // Stores the message in the quarantine (with its reason) when store is
    // set, then sends the replacement message in its place. A message the
    // quarantine cannot keep is delivered as it is instead (the user is told
    // once): the replacement goes out only for an original that is kept.
    void Replace(const std::string& path, const xqvMessage::TMessageHeader& header,
                 const std::string& reason, bool store);
    // Adds a row for the message file to the folder. The body is enciphered
    // here, so that the main thread only adopts it. True once the body is in
    // Contents and the table with its row is saved.
    bool Store(TStoreIn where, const std::string& path, const xqvMessage::TMessageHeader& header,
               const std::string& reason = {});

    // The delivery log's size limit in bytes; none: every message is kept.
    void SetDeliveryLogLimit(std::optional<uint64_t> bytes) { deliveryLogLimit_ = bytes; }
    std::optional<uint64_t> DeliveryLogLimit() const { return deliveryLogLimit_; }
    // Whether a message of that many bytes is kept in the delivery log.
    bool KeepsInDeliveryLog(uint64_t bytes) const {
        return !deliveryLogLimit_ || bytes <= *deliveryLogLimit_;
    }
    // Hands a delivered message's file to the store queue for the delivery
    // log; a message over the limit is dropped here. The file goes with it.
    // released: the quarantine row's body file name of a released message,
    // removed once the delivery log has kept its copy.
    void StoreLater(platform::files::TTempFile file, const xqvMessage::TMessageHeader& header,
                    const std::string& released = {});
    // Waits for the queued copies and adds their rows on the main thread,
    // then removes the released rows whose copies are kept. Never throws: a
    // body whose row cannot be added stays for the folder's next start, and
    // a released row the log could not keep stays in the quarantine.
    void FinishStores();

  private:
    // The folder's Contents and key, read once per session.
    const TStoreTarget& Target(TStoreIn where);

    platform::net::LineStream& client_;
    TSessionLog& log_;
    TMainThreadLink& main_;
    std::string accountUID_;
    platform::net::Millis timeout_;
    std::optional<uint64_t> deliveryLogLimit_;
    std::optional<TStoreTarget> quarantineTarget_, deliveryLogTarget_;
    TStoreQueue queue_;
};

}  // namespace xqvListener
