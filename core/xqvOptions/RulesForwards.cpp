// The options store's entries for the rules update and the filter
// sensitivity, which the rules unit (core/xqvRules) carries out.
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvRules/RulesUpdate.h"
#include "core/xqvRules/Sensitivity.h"

namespace xqvOptions {

bool TOptions::UpdateRules(const std::function<void()>& progress) const {
    xqvRules::TRulesUpdateSetup setup;
    setup.Progress = progress;
    return xqvRules::RunRulesUpdate(ProgramFile(), setup).Attempted();
}

void TOptions::SetSensitivity(int level) const {
    if (const uint8_t threshold = xqvRules::SensitivityThreshold(level))
        xqvRules::WriteRequiredHits(ProgramFolder(), threshold);
}

int TOptions::GetSensitivity() const { return xqvRules::ReadSensitivity(ProgramFolder()); }

}  // namespace xqvOptions
