#include "core/xqvXMLStorage/StoreSet.h"

namespace xqvXMLStorage {

TStoreSet::TStoreSet(const std::string& dataFolder, const TStoreHooks& store,
                     const TFolderHooks& quarantine, const TFolderHooks& deliveryLog,
                     TOpening opening)
    : Quarantine(std::make_unique<TXMLFolder>(TXMLFolder::kQuarantine, dataFolder, quarantine,
                                              TOpening::Later)),
      DeliveryLog(std::make_unique<TXMLFolder>(TXMLFolder::kDeliveryLog, dataFolder, deliveryLog,
                                               TOpening::Later)),
      WhiteList(
          std::make_unique<TXMLList>(TXMLList::kWhiteList, dataFolder, store, TOpening::Later)),
      BlackList(
          std::make_unique<TXMLList>(TXMLList::kBlackList, dataFolder, store, TOpening::Later)) {
    Quarantine->SetLists(WhiteList.get(), BlackList.get());
    DeliveryLog->SetLists(WhiteList.get(), BlackList.get());
    if (opening == TOpening::Now) Open();
}

TStoreSet::~TStoreSet() {
    Quarantine->SetLists(nullptr, nullptr);
    DeliveryLog->SetLists(nullptr, nullptr);
    WhiteList.reset();
    BlackList.reset();
    Quarantine.reset();
    DeliveryLog.reset();
}

void TStoreSet::Open() {
    if (opened_) return;
    Quarantine->Open();
    DeliveryLog->Open();
    WhiteList->Open();
    BlackList->Open();
    opened_ = true;
}

}  // namespace xqvXMLStorage
