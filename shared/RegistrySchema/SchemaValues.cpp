#include "shared/RegistrySchema/SchemaValues.h"

#include "shared/RegistryCalls/RegVariant.h"
#include "shared/RegistryCalls/RegistryCalls.h"

namespace RegistrySchema {

using RegistryCalls::HKEY_CURRENT_USER;
using RegistryCalls::TRegKind;
using RegistryCalls::TRegVariant;

bool ReadBool(const TValueRow& row) {
    if (!RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, row.Key, row.Name))
        return row.DefaultNumber != 0;
    const TRegVariant v =
        RegistryCalls::GetRegistryValue(HKEY_CURRENT_USER, row.Key, TRegKind::Boolean, row.Name);
    return RegistryCalls::VarToBool(v).value_or(false);
}

int32_t ReadInteger(const TValueRow& row) {
    if (!RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, row.Key, row.Name))
        return row.DefaultNumber;
    const TRegVariant v =
        RegistryCalls::GetRegistryValue(HKEY_CURRENT_USER, row.Key, TRegKind::Integer, row.Name);
    return RegistryCalls::VarToInteger(v).value_or(-1);
}

void WriteBool(const TValueRow& row, bool value) {
    RegistryCalls::SetRegistryValue(HKEY_CURRENT_USER, row.Key, true, TRegKind::Boolean, row.Name,
                                    TRegVariant(value));
}

void WriteInteger(const TValueRow& row, int32_t value) {
    RegistryCalls::SetRegistryValue(HKEY_CURRENT_USER, row.Key, true, TRegKind::Integer, row.Name,
                                    TRegVariant(value));
}

}  // namespace RegistrySchema
