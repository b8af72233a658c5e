// The listener tests' session port: the four real stores in a folder of the
// test's own, the settings snapshot the test sets directly (no registry), the
// session and busy counts, and the notices as they came.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/xqvListener/SessionStoresPort.h"
#include "core/xqvXMLStorage/StoreSet.h"

namespace testsupport {

// The stores, made before the port that borrows them.
struct TTestStores {
    TTestStores(const std::string& dataFolder, xqvXMLStorage::TOpening opening);

    std::unique_ptr<xqvXMLStorage::TStoreSet> stores;
    // What the stores' hooks were told.
    bool newQuarantineItems = false;
    std::vector<uint32_t> storeMessages;
};

class TTestSessionPort : private TTestStores, public xqvListener::TSessionStoresPort {
  public:
    // dataFolder: where the stores keep their files (made when missing);
    // with Later, they are read when a session first reaches them.
    explicit TTestSessionPort(const std::string& dataFolder,
                              xqvXMLStorage::TOpening opening = xqvXMLStorage::TOpening::Now);

    // What every read gives; the test changes it between sessions (never
    // while one runs: the session's thread reads it).
    xqvListener::TSessionSettings Settings;

    xqvXMLStorage::TXMLFolder& GetQuarantine() const { return *stores->Quarantine; }
    xqvXMLStorage::TXMLFolder& GetDeliveryLog() const { return *stores->DeliveryLog; }
    xqvXMLStorage::TXMLList& GetWhiteList() const { return *stores->WhiteList; }
    xqvXMLStorage::TXMLList& GetBlackList() const { return *stores->BlackList; }
    int32_t GetSessionCount() const { return sessionCount_; }
    int32_t GetBusyCount() const { return busyCount_; }
    bool GetNewQuarantineItems() const { return newQuarantineItems; }

    // The notices, in order.
    std::vector<xqvListener::TSessionKey> began, ended;
    std::vector<platform::messages::TMessage> dispatched;

    xqvListener::TSessionSettings ReadSettings() override;
    // The session's own thread reads these.
    bool ReadDeleteBlacklisted() override { return Settings.DeleteBlacklisted; }
    bool ReadUseQuarantine() override { return Settings.UseQuarantine; }
    std::string ReadReplacementSender() override { return Settings.ReplacementSender; }
    bool ReadResolveDNS() override { return Settings.ResolveDNS; }
    void ChangeSessionCount(bool up) override;
    void ChangeBusyCount(bool up) override;
    void BeginReceiving(xqvListener::TSessionKey key) override;
    void EndReceiving(xqvListener::TSessionKey key) override;
    void DispatchProgramMessage(platform::messages::TMessage& message) override;

  private:
    int32_t sessionCount_ = 0;
    int32_t busyCount_ = 0;
};

}  // namespace testsupport
