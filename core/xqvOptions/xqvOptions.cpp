#include "core/xqvOptions/xqvOptions.h"

#include <utility>

#include "core/xqvOptions/RulesUpdate.h"

namespace xqvOptions {

namespace {
TOptions* instance = nullptr;
}  // namespace

TOptions::TOptions(std::string programFile) : TSettings(std::move(programFile)) {
    // Stores first and the learner last: a store that fails to open must not
    // leave a learner thread behind that waits for a main loop that never runs.
    stores_ = std::make_unique<TStoreOwner>(state_);
    // Before the learner (or any scoring) can touch the rules folder: an
    // update that was killed half-way is put right first.
    RecoverRulesFolder(ProgramFolder());
    stores_->StartLearner(ProgramFolder());
    instance = this;
}

TOptions::~TOptions() {
    stores_.reset();
    if (instance == this) instance = nullptr;
}

TOptions* TOptions::Instance() { return instance; }

}  // namespace xqvOptions
