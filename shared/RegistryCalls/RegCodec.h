// How each kind is stored: shared by both sets of registry helpers.
#pragma once

#include <optional>

#include "platform/registry/Registry.h"
#include "shared/RegistryCalls/RegVariant.h"

namespace RegistryCalls::detail {

// Reads a stored value as kind 3, 5, 7, 11 or 256; nothing when its type or size
// does not fit the kind.
std::optional<TRegVariant> Decode(const platform::registry::Value& v, int kind);
// The stored form of a variant for a kind; nothing when it does not convert.
std::optional<platform::registry::Value> Encode(const TRegVariant& value, int kind);

}  // namespace RegistryCalls::detail
