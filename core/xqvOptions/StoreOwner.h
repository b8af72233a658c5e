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

namespace xqvBackgroundLearning {
class TLearner;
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
    // Creates the data folder and opens the stores; throws std::runtime_error
    // when the folder cannot be made, naming the folder that failed and why. A
    // data folder that cannot be written to is reported as a storage problem
    // (platform/files/StorageProblem.h). The stores' hooks tell state of new
    // quarantine items and hand it their program messages.
    explicit TStoreOwner(TProgramState& state);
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

    // The four stores, owned; they live as long as their owner.
    xqvXMLStorage::TXMLFolder& GetQuarantine() const;
    xqvXMLStorage::TXMLFolder& GetDeliveryLog() const;
    xqvXMLStorage::TXMLList& GetWhiteList() const;
    xqvXMLStorage::TXMLList& GetBlackList() const;

  private:
    void CreateStores();

    TProgramState& state_;

    std::unique_ptr<xqvBackgroundLearning::TLearner> Learner;

    // The stores, freed after the learner.
    std::unique_ptr<xqvXMLStorage::TStoreSet> stores_;
};

}  // namespace xqvOptions
