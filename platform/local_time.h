// The machine's local time, broken down by the system's own time zone rules.
#pragma once

#include <ctime>

namespace platform {

// The calendar fields of `seconds` in the machine's time zone.
std::tm localTime(std::time_t seconds);

}  // namespace platform
