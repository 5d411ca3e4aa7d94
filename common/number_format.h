// The general number format: at most 15 significant digits, no trailing zeros, "." as the
// decimal separator, no thousands separators; scientific notation below 0.00001 in magnitude
// or beyond 15 digits before the point ("1E-6", "1.5E20").
#pragma once

#include <string>

namespace du {

std::string formatGeneral(double value);

}  // namespace du
