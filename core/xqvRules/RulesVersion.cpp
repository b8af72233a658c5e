/*
 * Reads and writes the installed rules version as one integer registry value, the shared schema's
 * kEngineVersion entry.
 */
#include "core/xqvRules/RulesVersion.h"

#include "shared/RegistrySchema/SchemaValues.h"

namespace xqvRules {

int32_t StoredRulesVersion() { return RegistrySchema::ReadInteger(RegistrySchema::kEngineVersion); }

void StoreRulesVersion(int32_t version) {
    RegistrySchema::WriteInteger(RegistrySchema::kEngineVersion, version);
}

}  // namespace xqvRules
