// Byte-string helpers. Texts are bytes in the machine's ANSI code page; nothing here decodes them.
#pragma once

#include <string>
#include <string_view>

namespace du {

inline constexpr std::string_view kCrLf = "\r\n";

// QuoteLiteral: a single quote, the value with every single quote doubled, a single quote.
std::string quoteLiteral(std::string_view value);

// Removes leading and trailing bytes of value 32 or below.
std::string_view trimControls(std::string_view text);

// Replaces every occurrence of `from` (not empty) by `to`, scanning left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

bool startsWith(std::string_view text, std::string_view prefix);

// Equal but for the case of the ASCII letters (names of fields, keys, headers).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Without the spaces and tabs at both ends.
std::string_view trimSpaces(std::string_view text);

// Whether `text` matches an SQL LIKE `pattern` without an escape character: "%" stands for
// any run of bytes, "_" for any one byte, every other byte for itself (case-sensitive, as
// a database compares bytes of the character set NONE).
bool sqlLikeMatches(std::string_view text, std::string_view pattern);

// Upper-cases the ASCII letters a-z. `isLeadByte` tells which bytes start a double-byte
// character of the ANSI code page: the byte after such a lead is left alone, so a Big5
// trail byte in the range a-z is never changed.
template <class IsLeadByte>
std::string upperAsciiSkippingTrailBytes(std::string_view text, IsLeadByte isLeadByte) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (isLeadByte(c)) {
            ++i;
        } else if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace du
