#include "core/xqvRules/RulesVersion.h"

#include "shared/RegistryCalls/RegVariant.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/RegistrySchema/RegistrySchema.h"

namespace xqvRules {

namespace {

using RegistryCalls::HKEY_CURRENT_USER;
using RegistryCalls::TRegKind;
using RegistryCalls::TRegVariant;
constexpr const RegistrySchema::TValueRow& kRow = RegistrySchema::kEngineVersion;

}  // namespace

int32_t StoredRulesVersion() {
    if (!RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, kRow.Key, kRow.Name))
        return kRow.DefaultNumber;
    const TRegVariant v =
        RegistryCalls::GetRegistryValue(HKEY_CURRENT_USER, kRow.Key, TRegKind::Integer, kRow.Name);
    return RegistryCalls::VarToInteger(v).value_or(-1);
}

void StoreRulesVersion(int32_t version) {
    RegistryCalls::SetRegistryValue(HKEY_CURRENT_USER, kRow.Key, true, TRegKind::Integer, kRow.Name,
                                    TRegVariant(version));
}

}  // namespace xqvRules
