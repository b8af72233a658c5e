#include "core/xqvXMLStorage/StoreSet.h"

namespace xqvXMLStorage {

TStoreSet::TStoreSet(const std::string& dataFolder, const TStoreHooks& store,
                     const TFolderHooks& quarantine, const TFolderHooks& deliveryLog)
    : Quarantine(std::make_unique<TXMLFolder>(TXMLFolder::kQuarantine, dataFolder, quarantine)),
      DeliveryLog(std::make_unique<TXMLFolder>(TXMLFolder::kDeliveryLog, dataFolder, deliveryLog)),
      WhiteList(std::make_unique<TXMLList>(TXMLList::kWhiteList, dataFolder, store)),
      BlackList(std::make_unique<TXMLList>(TXMLList::kBlackList, dataFolder, store)) {
    Quarantine->SetLists(WhiteList.get(), BlackList.get());
    DeliveryLog->SetLists(WhiteList.get(), BlackList.get());
}

TStoreSet::~TStoreSet() {
    Quarantine->SetLists(nullptr, nullptr);
    DeliveryLog->SetLists(nullptr, nullptr);
    WhiteList.reset();
    BlackList.reset();
    Quarantine.reset();
    DeliveryLog.reset();
}

}  // namespace xqvXMLStorage
