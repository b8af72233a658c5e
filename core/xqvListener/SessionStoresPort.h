// The list checks and the storing of a session port, over four stores it
// borrows (the quarantine, the delivery log, the white and the black list):
// what the program's port and a test's port share, so both run the stores'
// own code. The settings, the counts and the notices are left to the port.
//
// Every method reads the four stores first when they have not been read yet:
// the program starts its listeners before it reads its stores, and a session
// served meanwhile (by a message box's loop, say) must find the lists and
// folders as they are on disk, never empty ones.
//
// Threads: main thread, as SessionPort.h says; each method checks it in test
// builds.
//
// Ownership: the stores are borrowed and must outlive the port.
#pragma once

#include "core/xqvListener/SessionPort.h"

namespace xqvXMLStorage {
class TXMLFolder;
class TXMLList;
}  // namespace xqvXMLStorage

namespace xqvListener {

struct TSessionStores {
    xqvXMLStorage::TXMLFolder& Quarantine;
    xqvXMLStorage::TXMLFolder& DeliveryLog;
    xqvXMLStorage::TXMLList& WhiteList;
    xqvXMLStorage::TXMLList& BlackList;
};

class TSessionStoresPort : public ISessionPort {
  public:
    explicit TSessionStoresPort(const TSessionStores& stores) : stores_(stores) {}

    TListMatch MatchSender(const std::string& address) override;
    bool MatchWhiteList(const std::string& address) override;

    std::string StoreFolder(TStoreIn where) override;
    TStoreTarget StoreTarget(TStoreIn where) override;
    bool StorePrepared(TStoreIn where, const xqvXMLStorage::TPreparedMessage& message) override;
    bool StoreInDeliveryLog(const std::vector<xqvXMLStorage::TPreparedMessage>& batch) override;
    void FlushLists() override;
    void ReleasedList(const std::string& accountUID, xqvMessage::TMsgArray& list) override;
    int CountReleased(const std::string& accountUID, uint64_t& octets) override;
    std::string ReleasedPath(const std::string& accountUID, const std::string& fileName) override;
    void RemoveReleased(const std::string& fileName) override;

  private:
    // Reads the stores not read yet, in the order the program reads them.
    void OpenStores() const;
    xqvXMLStorage::TXMLFolder& Folder(TStoreIn where) const;

    TSessionStores stores_;
};

}  // namespace xqvListener
