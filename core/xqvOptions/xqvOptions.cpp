#include "core/xqvOptions/xqvOptions.h"

#include <utility>

#include "core/xqvOptions/ProgramSessionPort.h"
#include "core/xqvRules/RulesSwap.h"

namespace xqvOptions {

namespace {
TOptions* instance = nullptr;
}  // namespace

TOptions::TOptions(std::string programFile, xqvXMLStorage::TOpening stores)
    : TSettings(std::move(programFile)) {
    // Stores first and the learner last: a store that fails to open must not
    // leave a learner thread behind that waits for a main loop that never runs.
    stores_ = std::make_unique<TStoreOwner>(state_, stores);
    port_ = std::make_unique<TProgramSessionPort>(state_, *stores_);
    // Before the learner (or any scoring) can touch the rules folder: an
    // update that was killed half-way is put right first.
    xqvRules::RecoverRulesFolder(ProgramFolder());
    stores_->StartLearner(ProgramFolder());
    instance = this;
    xqvListener::SetProgramSessionPort(port_.get());
}

TOptions::~TOptions() {
    // The learner first, then the port, then the stores it reaches.
    stores_->FreeLearner();
    if (instance == this) xqvListener::SetProgramSessionPort(nullptr);
    port_.reset();
    stores_.reset();
    if (instance == this) instance = nullptr;
}

xqvListener::ISessionPort& TOptions::SessionPort() const { return *port_; }

TOptions* TOptions::Instance() { return instance; }

}  // namespace xqvOptions
