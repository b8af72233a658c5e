// The program's four stores together over one data folder: the quarantine
// and the delivery log, then the white and black lists, which the folders are
// given at once. Made with TOpening::Later they read nothing until Open, so
// an owner can start what must not wait for them first; their objects exist
// from the start, so references to them may be taken before. Going, the
// folders are detached from the lists first, then the lists are closed, then
// the folders (each as its destructor says).
//
// Threads: as the stores: made, opened, used and freed on the main thread.
#pragma once

#include <memory>
#include <string>

#include "core/xqvXMLStorage/AddressList.h"
#include "core/xqvXMLStorage/MessageFolder.h"

namespace xqvXMLStorage {

struct TStoreSet {
    // dataFolder as the stores take it (its "FLQNDF" holds their files); the
    // lists get store, each folder its own hooks.
    TStoreSet(const std::string& dataFolder, const TStoreHooks& store,
              const TFolderHooks& quarantine, const TFolderHooks& deliveryLog,
              TOpening opening = TOpening::Now);
    ~TStoreSet();
    TStoreSet(const TStoreSet&) = delete;
    TStoreSet& operator=(const TStoreSet&) = delete;

    // Opens the four (each one's Open); nothing for those open already.
    void Open();
    bool Opened() const { return opened_; }

    std::unique_ptr<TXMLFolder> Quarantine;
    std::unique_ptr<TXMLFolder> DeliveryLog;
    std::unique_ptr<TXMLList> WhiteList;
    std::unique_ptr<TXMLList> BlackList;

  private:
    bool opened_ = false;
};

}  // namespace xqvXMLStorage
