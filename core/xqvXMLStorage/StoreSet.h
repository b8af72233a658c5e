// The program's four stores opened together over one data folder: the
// quarantine and the delivery log, then the white and black lists, which the
// folders are given once they are open. Going, the folders are detached from
// the lists first, then the lists are freed, then the folders.
//
// Threads: as the stores: made, used and freed on the main thread.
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
              const TFolderHooks& quarantine, const TFolderHooks& deliveryLog);
    ~TStoreSet();
    TStoreSet(const TStoreSet&) = delete;
    TStoreSet& operator=(const TStoreSet&) = delete;

    std::unique_ptr<TXMLFolder> Quarantine;
    std::unique_ptr<TXMLFolder> DeliveryLog;
    std::unique_ptr<TXMLList> WhiteList;
    std::unique_ptr<TXMLList> BlackList;
};

}  // namespace xqvXMLStorage
