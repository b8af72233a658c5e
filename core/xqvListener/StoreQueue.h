// Delivery-log copies made off the client's path. Once the client has a
// message, the session hands its file to the queue and reads the next
// command; the queue's thread enciphers each file, in order, straight into the
// folder's Contents (renamed into place whole, not flushed one by one) and
// removes the plain copy. When the session ends it takes the finished bodies,
// flushed to the disk in one go, and has the main thread adopt them as rows
// in one batch. A
// body whose row is never added (the program stops first) stays in Contents,
// where the folder finds it again at its next start.
//
// Threads: Push and Finish on the session thread; the enciphering on the
// queue's own thread, which reaches nothing but the files.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/xqvMessage/xqvMessage.h"
#include "core/xqvXMLStorage/DataPacket.h"
#include "platform/files/TempFiles.h"

namespace xqvListener {

struct TStoreJob {
    platform::files::TTempFile File;  // the plain message; removed once enciphered
    xqvMessage::TMessageHeader Header;
    xqvXMLStorage::TDateTime Date;
    std::string ContentsFolder;
    std::string KeyText;
    // A message released from the quarantine: its row's body file name, so
    // that the row goes once the delivery log keeps the copy.
    std::string Released;
    // Set by the queue: the enciphered body, empty when it could not be made.
    std::string BodyPath;
};

class TStoreQueue {
  public:
    TStoreQueue() = default;
    // Finishes what was pushed (the bodies stay for the folder's next start).
    ~TStoreQueue();
    TStoreQueue(const TStoreQueue&) = delete;
    TStoreQueue& operator=(const TStoreQueue&) = delete;

    void Push(TStoreJob job);
    // Waits until every pushed job is enciphered; hands them over in order.
    std::vector<TStoreJob> Finish();

  private:
    void Work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TStoreJob> waiting_;
    std::vector<TStoreJob> done_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started by the first Push
};

}  // namespace xqvListener
