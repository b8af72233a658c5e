// The tagged value that registry helpers read and write. A date-time is the
// day count since 30 December 1899 with the time of day as its fraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace RegistryCalls {

struct TDateTime {
    double days = 0;
    bool operator==(const TDateTime&) const = default;
};

// Empty (monostate) stands for "nothing read".
using TRegVariant = std::variant<std::monostate, int32_t, double, TDateTime, bool, std::string>;

// Conversions as a variant-typed language makes them: numbers from texts,
// booleans from numbers and texts ("true"/"false", case ignored). Nothing when
// the value does not convert.
std::optional<int32_t> VarToInteger(const TRegVariant& v);
std::optional<double> VarToDouble(const TRegVariant& v);
std::optional<bool> VarToBool(const TRegVariant& v);
std::optional<std::string> VarToString(const TRegVariant& v);

}  // namespace RegistryCalls
