/*
 * Wraps conversion calls that fill the caller's tm, not a shared static one.
 */
#include "platform/local_time.h"

namespace platform {

std::tm localTime(std::time_t seconds) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &seconds);
#else
    localtime_r(&seconds, &tm);
#endif
    return tm;
}

}  // namespace platform
