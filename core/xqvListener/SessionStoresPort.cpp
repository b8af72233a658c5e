#include "core/xqvListener/SessionStoresPort.h"

#include "core/xqvXMLStorage/AddressList.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/messages/ThreadCheck.h"

namespace xqvListener {

using platform::messages::RequireDispatcherThread;

void TSessionStoresPort::OpenStores() const {
    stores_.Quarantine.Open();
    stores_.DeliveryLog.Open();
    stores_.WhiteList.Open();
    stores_.BlackList.Open();
}

xqvXMLStorage::TXMLFolder& TSessionStoresPort::Folder(TStoreIn where) const {
    OpenStores();
    return where == TStoreIn::Quarantine ? stores_.Quarantine : stores_.DeliveryLog;
}

TListMatch TSessionStoresPort::MatchSender(const std::string& address) {
    RequireDispatcherThread("TSessionStoresPort::MatchSender");
    OpenStores();
    if (stores_.BlackList.MatchAddress(address)) return TListMatch::BlackList;
    if (stores_.WhiteList.MatchAddress(address)) return TListMatch::WhiteList;
    return TListMatch::None;
}

bool TSessionStoresPort::MatchWhiteList(const std::string& address) {
    RequireDispatcherThread("TSessionStoresPort::MatchWhiteList");
    OpenStores();
    return stores_.WhiteList.MatchAddress(address);
}

std::string TSessionStoresPort::StoreFolder(TStoreIn where) {
    RequireDispatcherThread("TSessionStoresPort::StoreFolder");
    return Folder(where).GetFolder();
}

TStoreTarget TSessionStoresPort::StoreTarget(TStoreIn where) {
    RequireDispatcherThread("TSessionStoresPort::StoreTarget");
    const auto& folder = Folder(where);
    return {folder.GetContentsFolder(), folder.BodyKeyText()};
}

bool TSessionStoresPort::StorePrepared(TStoreIn where,
                                       const xqvXMLStorage::TPreparedMessage& message) {
    RequireDispatcherThread("TSessionStoresPort::StorePrepared");
    // The add says whether the row it made names its body: nothing to look up.
    return Folder(where).AddPreparedMessage(message.From, message.To, message.Subject, message.Date,
                                            message.BodyPath, message.AccountUID, message.Reason);
}

bool TSessionStoresPort::StoreInDeliveryLog(
    const std::vector<xqvXMLStorage::TPreparedMessage>& batch) {
    RequireDispatcherThread("TSessionStoresPort::StoreInDeliveryLog");
    OpenStores();
    return stores_.DeliveryLog.AddPreparedMessages(batch);
}

void TSessionStoresPort::FlushLists() {
    RequireDispatcherThread("TSessionStoresPort::FlushLists");
    OpenStores();
    stores_.WhiteList.Flush();
    stores_.BlackList.Flush();
}

void TSessionStoresPort::ReleasedList(const std::string& accountUID, xqvMessage::TMsgArray& list) {
    RequireDispatcherThread("TSessionStoresPort::ReleasedList");
    OpenStores();
    stores_.Quarantine.GetDeliveryList(accountUID, list);
}

int TSessionStoresPort::CountReleased(const std::string& accountUID, uint64_t& octets) {
    RequireDispatcherThread("TSessionStoresPort::CountReleased");
    OpenStores();
    return stores_.Quarantine.CountDeliveries(accountUID, octets);
}

std::string TSessionStoresPort::ReleasedPath(const std::string& accountUID,
                                             const std::string& fileName) {
    RequireDispatcherThread("TSessionStoresPort::ReleasedPath");
    OpenStores();
    return stores_.Quarantine.FindPath(accountUID, fileName);
}

void TSessionStoresPort::RemoveReleased(const std::string& fileName) {
    RequireDispatcherThread("TSessionStoresPort::RemoveReleased");
    OpenStores();
    stores_.Quarantine.DeleteByFileName(fileName, false);
}

}  // namespace xqvListener
