/*
 * Owns the data stores (quarantine, delivery log, white list and black list) and the background
 * learner, and every member checks that it runs on the dispatcher thread. The constructor creates
 * the data folder with mode 0700, tests that it can be written to, and builds the store set with
 * hooks. These hooks pass store events to the program state and read the age limits from the
 * settings on each call. The stores open at construction or later, at the first getter. The
 * destructor ends the learner before it releases the stores.
 */
#include "core/xqvOptions/StoreOwner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "core/xqvBackgroundLearning/xqvBackgroundLearning.h"
#include "core/xqvListener/SessionStoresPort.h"
#include "core/xqvOptions/ProgramState.h"
#include "core/xqvOptions/Settings.h"
#include "core/xqvXMLStorage/StoreSet.h"
#include "platform/files/StorageProblem.h"
#include "platform/messages/Dispatcher.h"
#include "platform/messages/ThreadCheck.h"
#include "platform/shell/Xdg.h"
#include "platform/text/SystemError.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvOptions {

using platform::messages::RequireDispatcherThread;

namespace {

// Creates and removes a file of its own in the folder: the only sure test
// that the stores can save there (the mode bits do not tell for root, nor
// for a read-only file system).
void CheckDataFolderWritable(const std::string& folder) {
    // A new GUID in the probe's name keeps it from colliding with a file already there. O_EXCL and
    // O_NOFOLLOW refuse an existing file or link instead of writing through it.
    const std::string probe = folder + "/.write-check-" + xqvUtils::NewGUIDText();
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // An unwritable folder is only reported. Construction goes on and the stores are still
    // created.
    if (fd < 0) {
        platform::files::ReportStorageProblem(
            folder, std::string("cannot be written to (") + platform::text::SystemErrorText(errno) +
                        "): quarantine, delivery log and address lists are not saved");
        return;
    }
    ::close(fd);
    ::unlink(probe.c_str());
}

}  // namespace

TStoreOwner::TStoreOwner(TProgramState& state, xqvXMLStorage::TOpening opening) : state_(state) {
    RequireDispatcherThread("TStoreOwner::TStoreOwner");
    const std::string folder = DataFolder();
    platform::shell::TFolderFailure failure;
    // When a parent of the data folder cannot be made, failure.Path names that parent, and the
    // message then names the data folder as well.
    if (!platform::shell::ForceFolders(folder, 0700, &failure)) {
        std::string text = "Unable to create directory " + failure.Path;
        if (failure.Path != folder) text += " for the data folder " + folder;
        throw std::runtime_error(text + ": " + platform::text::SystemErrorText(failure.Error));
    }
    CheckDataFolderWritable(folder);
    CreateStores();
    // With TOpening::Later the stores stay closed until OpenStores or the first getter opens them.
    if (opening == xqvXMLStorage::TOpening::Now) OpenStores();
}

TStoreOwner::~TStoreOwner() {
    RequireDispatcherThread("TStoreOwner::~TStoreOwner");
    // The learner's busy check and the store hooks capture this owner. Resetting both here, the
    // learner first, means neither can call into an owner that is being destroyed.
    FreeLearner();
    stores_.reset();
}

// The folder created and probed by the constructor is this sub-folder of the data folder.
// CreateStores passes the store set the data folder itself.
std::string TStoreOwner::DataFolder() { return xqvUtils::GetDataFolder() + "/FLQNDF"; }

void TStoreOwner::CreateStores() {
    using namespace xqvXMLStorage;
    const std::string dataFolder = xqvUtils::GetDataFolder();
    TStoreHooks store;
    store.DispatchProgramMessage = [this](uint32_t msg) { state_.DispatchProgramMessage(msg); };
    TFolderHooks quarantine;
    // Copies only the base part, so both folder stores get the same program-message hook before
    // their own hooks are added.
    static_cast<TStoreHooks&>(quarantine) = store;
    quarantine.NewQuarantineItem = [this] { state_.SetNewQuarantineItems(true); };
    // Reads the settings at each call, so a changed age limit applies without rebuilding the
    // stores.
    quarantine.AgeLimit = [] {
        return TAgeLimit{TSettings::GetDeleteFromQuarantine(), TSettings::GetMaxDaysQuarantine()};
    };
    TFolderHooks deliveryLog;
    static_cast<TStoreHooks&>(deliveryLog) = store;
    deliveryLog.AgeLimit = [] {
        return TAgeLimit{TSettings::GetDeleteFromDeliveryLog(), TSettings::GetMaxDaysDeliveryLog()};
    };
    // The store set is always built closed. The constructor decides whether to open it at once.
    stores_ =
        std::make_unique<TStoreSet>(dataFolder, store, quarantine, deliveryLog, TOpening::Later);
}

void TStoreOwner::OpenStores() {
    RequireDispatcherThread("TStoreOwner::OpenStores");
    stores_->Open();
}

void TStoreOwner::StartLearner(const std::string& programFolder) {
    RequireDispatcherThread("TStoreOwner::StartLearner");
    // With no main dispatcher, no learner is started and HasLearner stays false.
    platform::messages::IDispatcher* dispatcher = platform::messages::MainDispatcher();
    if (!dispatcher) return;
    Learner = std::make_unique<xqvBackgroundLearning::TLearner>(programFolder, *dispatcher,
                                                                [this] { return state_.IsBusy(); });
}

void TStoreOwner::FreeLearner() {
    RequireDispatcherThread("TStoreOwner::FreeLearner");
    // Ends a running learning tool at once and waits for the thread.
    Learner.reset();
}

bool TStoreOwner::HasLearner() const {
    RequireDispatcherThread("TStoreOwner::HasLearner");
    return Learner != nullptr;
}

xqvXMLStorage::TXMLFolder& TStoreOwner::GetQuarantine() const {
    RequireDispatcherThread("TStoreOwner::GetQuarantine");
    // Each getter calls Open before it returns its store, so a store set created with Later opens
    // at its first use.
    stores_->Open();
    return *stores_->Quarantine;
}
xqvXMLStorage::TXMLFolder& TStoreOwner::GetDeliveryLog() const {
    RequireDispatcherThread("TStoreOwner::GetDeliveryLog");
    stores_->Open();
    return *stores_->DeliveryLog;
}
xqvXMLStorage::TXMLList& TStoreOwner::GetWhiteList() const {
    RequireDispatcherThread("TStoreOwner::GetWhiteList");
    stores_->Open();
    return *stores_->WhiteList;
}
xqvXMLStorage::TXMLList& TStoreOwner::GetBlackList() const {
    RequireDispatcherThread("TStoreOwner::GetBlackList");
    stores_->Open();
    return *stores_->BlackList;
}

xqvListener::TSessionStores TStoreOwner::SessionStores() const {
    RequireDispatcherThread("TStoreOwner::SessionStores");
    // Unlike the single getters, this one does not call Open first.
    return {*stores_->Quarantine, *stores_->DeliveryLog, *stores_->WhiteList, *stores_->BlackList};
}

}  // namespace xqvOptions
