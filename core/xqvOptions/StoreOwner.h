// The owner of the stores: the data folder, the four stores (quarantine,
// delivery log, white and black list) with the hooks that tie them to the
// program state and the settings, and the background learner.
//
// Threads: created, used and destroyed on the main thread; each method but
// DataFolder checks it in test builds (platform/messages/ThreadCheck.h). The
// learner's thread reads the busy state only through the main-thread dispatcher.
//
// Ownership: owns the stores and the learner; borrows the program state,
// which must outlive it.
#pragma once

#include <memory>
#include <string>

#include "core/xqvXMLStorage/Opening.h"

namespace xqvBackgroundLearning {
class TLearner;
}
namespace xqvListener {
struct TSessionStores;
}
namespace xqvXMLStorage {
class TXMLFolder;
class TXMLList;
struct TStoreSet;
}  // namespace xqvXMLStorage

namespace xqvOptions {

class TProgramState;

class TStoreOwner {
  public:
    // Creates the data folder and makes the stores, opened at once or, with
    // Later, at OpenStores or the first call that reaches one; throws
    // std::runtime_error when the folder cannot be made, naming the folder
    // that failed and why. A data folder that cannot be written to is
    // reported as a storage problem (platform/files/StorageProblem.h). The
    // stores' hooks tell state of new quarantine items and hand it their
    // program messages.
    explicit TStoreOwner(TProgramState& state,
                         xqvXMLStorage::TOpening opening = xqvXMLStorage::TOpening::Now);
    // Stops and frees the learner first, then frees the stores.
    ~TStoreOwner();
    TStoreOwner(const TStoreOwner&) = delete;
    TStoreOwner& operator=(const TStoreOwner&) = delete;

    // The stores' folder: xqvUtils::GetDataFolder() + "/FLQNDF", no trailing '/'.
    // Any thread.
    static std::string DataFolder();

    // Starts the learner over the rules of the program folder (trailing '/'),
    // when a main-thread dispatcher is installed (the program's); none in
    // tools and tests without one. It pauses while the state is busy.
    void StartLearner(const std::string& programFolder);
    // Stops and frees the learner, when there is one.
    void FreeLearner();
    bool HasLearner() const;

    // Opens the stores when they are not open yet. Reading a large store
    // takes a while: the program starts its listeners first, and a session's
    // calls that reach the stores wait on the main thread meanwhile (or read
    // them, when the main thread serves them before this runs).
    void OpenStores();
    // The four stores, owned and opened (OpenStores); they live as long as
    // their owner.
    xqvXMLStorage::TXMLFolder& GetQuarantine() const;
    xqvXMLStorage::TXMLFolder& GetDeliveryLog() const;
    xqvXMLStorage::TXMLList& GetWhiteList() const;
    xqvXMLStorage::TXMLList& GetBlackList() const;
    // The four, open or not, for a session port made with its owner: it
    // reaches them only through the main thread, and reads them first when
    // the program has not yet (TSessionStoresPort).
    xqvListener::TSessionStores SessionStores() const;

  private:
    void CreateStores();

    TProgramState& state_;

    std::unique_ptr<xqvBackgroundLearning::TLearner> Learner;

    // The stores, freed after the learner.
    std::unique_ptr<xqvXMLStorage::TStoreSet> stores_;
};

}  // namespace xqvOptions
