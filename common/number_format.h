// The general number format: at most 15 significant digits, no trailing zeros, "." as the
// decimal separator, no thousands separators; scientific notation below 0.00001 in magnitude
// or beyond 15 digits before the point ("1E-6", "1.5E20").
#pragma once

#include <cstddef>
#include <string>

namespace du {

// The most bytes a number takes in the general format ("-1.23456789012345E-308").
inline constexpr std::size_t kGeneralNumberBytes = 32;

std::string formatGeneral(double value);
// The same written at `out`, which has room for kGeneralNumberBytes; returns the end.
char* formatGeneralTo(char* out, double value);

}  // namespace du
