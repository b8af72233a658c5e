#include "TestSessionPort.h"

#include <filesystem>

#include "platform/messages/ThreadCheck.h"
#include "shared/RegistrySchema/RegistrySchema.h"

namespace testsupport {

using platform::messages::RequireDispatcherThread;
using namespace xqvXMLStorage;

TTestStores::TTestStores(const std::string& dataFolder, TOpening opening) {
    std::filesystem::create_directories(dataFolder + "/FLQNDF");
    TStoreHooks store;
    store.DispatchProgramMessage = [this](uint32_t msg) { storeMessages.push_back(msg); };
    // The age limits are the options' defaults.
    TFolderHooks quarantineHooks;
    static_cast<TStoreHooks&>(quarantineHooks) = store;
    quarantineHooks.NewQuarantineItem = [this] { newQuarantineItems = true; };
    quarantineHooks.AgeLimit = [] {
        return TAgeLimit{RegistrySchema::kDeleteFromQuarantine.DefaultNumber != 0,
                         RegistrySchema::kMaxDaysQuarantine.DefaultNumber};
    };
    TFolderHooks deliveryLogHooks;
    static_cast<TStoreHooks&>(deliveryLogHooks) = store;
    deliveryLogHooks.AgeLimit = [] {
        return TAgeLimit{RegistrySchema::kDeleteFromDeliveryLog.DefaultNumber != 0,
                         RegistrySchema::kMaxDaysDeliveryLog.DefaultNumber};
    };
    stores =
        std::make_unique<TStoreSet>(dataFolder, store, quarantineHooks, deliveryLogHooks, opening);
}

TTestSessionPort::TTestSessionPort(const std::string& dataFolder, TOpening opening)
    : TTestStores(dataFolder, opening),
      TSessionStoresPort(
          {*stores->Quarantine, *stores->DeliveryLog, *stores->WhiteList, *stores->BlackList}) {}

xqvListener::TSessionSettings TTestSessionPort::ReadSettings() {
    RequireDispatcherThread("TTestSessionPort::ReadSettings");
    return Settings;
}

void TTestSessionPort::ChangeSessionCount(bool up) {
    RequireDispatcherThread("TTestSessionPort::ChangeSessionCount");
    sessionCount_ += up ? 1 : -1;
}

void TTestSessionPort::ChangeBusyCount(bool up) {
    RequireDispatcherThread("TTestSessionPort::ChangeBusyCount");
    busyCount_ += up ? 1 : -1;
}

void TTestSessionPort::BeginReceiving(xqvListener::TSessionKey key) {
    RequireDispatcherThread("TTestSessionPort::BeginReceiving");
    began.push_back(key);
}

void TTestSessionPort::EndReceiving(xqvListener::TSessionKey key) {
    RequireDispatcherThread("TTestSessionPort::EndReceiving");
    ended.push_back(key);
}

void TTestSessionPort::DispatchProgramMessage(platform::messages::TMessage& message) {
    RequireDispatcherThread("TTestSessionPort::DispatchProgramMessage");
    dispatched.push_back(message);
}

}  // namespace testsupport
