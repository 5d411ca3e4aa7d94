#include "common/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace du {

namespace {
constexpr int kPrecision = 15;

char* put(char* out, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}
}  // namespace

std::string formatGeneral(double value) {
    char text[kGeneralNumberBytes];
    return std::string(text, formatGeneralTo(text, value));
}

char* formatGeneralTo(char* out, double value) {
    if (std::isnan(value)) return put(out, "NAN");
    if (std::isinf(value)) return put(out, value > 0 ? "INF" : "-INF");
    if (value == 0) return put(out, "0");

    // Rounded to 15 significant digits, d.dddddddddddddde±x, whatever the locale says.
    char buf[40];
    const char* const end = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                          std::chars_format::scientific, kPrecision - 1)
                                .ptr;
    char digits[kPrecision];
    int count = 0;
    const char* p = buf;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits[count++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    while (count > 1 && digits[count - 1] == '0') --count;

    if (value < 0) *out++ = '-';
    if (exponent >= -5 && exponent < kPrecision) {
        if (exponent >= 0) {
            const int intDigits = exponent + 1;
            if (count <= intDigits) {
                std::memcpy(out, digits, static_cast<std::size_t>(count));
                out += count;
                std::memset(out, '0', static_cast<std::size_t>(intDigits - count));
                return out + (intDigits - count);
            }
            std::memcpy(out, digits, static_cast<std::size_t>(intDigits));
            out += intDigits;
            *out++ = '.';
            std::memcpy(out, digits + intDigits, static_cast<std::size_t>(count - intDigits));
            return out + (count - intDigits);
        }
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', static_cast<std::size_t>(-exponent - 1));
        out += -exponent - 1;
        std::memcpy(out, digits, static_cast<std::size_t>(count));
        return out + count;
    }
    *out++ = digits[0];
    if (count > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, static_cast<std::size_t>(count - 1));
        out += count - 1;
    }
    *out++ = 'E';
    return std::to_chars(out, out + 8, exponent).ptr;
}

}  // namespace du
