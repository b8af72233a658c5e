#include "core/xqvListener/StoreQueue.h"

#include <set>
#include <utility>

#include "core/xqvXMLStorage/MessageFolder.h"

namespace xqvListener {

TStoreQueue::~TStoreQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TStoreQueue::Push(TStoreJob job) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    }
    changed_.notify_all();
}

std::vector<TStoreJob> TStoreQueue::Finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
    std::vector<TStoreJob> done = std::exchange(done_, {});
    lock.unlock();
    // The bodies were written without a flush each: one flush brings them
    // all to the disk before their rows are added.
    std::set<std::string> folders;
    for (const TStoreJob& job : done)
        if (!job.BodyPath.empty()) folders.insert(job.ContentsFolder);
    for (const std::string& folder : folders) xqvXMLStorage::TXMLFolder::SyncBodies(folder);
    return done;
}

void TStoreQueue::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // What was pushed is enciphered even when stopping: the client has the
        // message, and the copy is all the delivery log will have of it.
        changed_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
        if (waiting_.empty()) return;
        TStoreJob job = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        job.BodyPath = xqvXMLStorage::TXMLFolder::PrepareBody(job.ContentsFolder, job.File.Path(),
                                                              job.KeyText, false);
        job.File.Remove();
        lock.lock();
        busy_ = false;
        done_.push_back(std::move(job));
        changed_.notify_all();
    }
}

}  // namespace xqvListener
