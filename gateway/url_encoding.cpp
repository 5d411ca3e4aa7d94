/*
 * Percent-encodes text for a URL in two ways, each a single pass over the bytes: one keeps just
 * the characters of a table, the other changes just the bytes that would split a request line.
 */
#include "gateway/url_encoding.h"

namespace du {

namespace {

// The kept characters, as the program has always listed them (the hyphen twice).
constexpr std::string_view kUnreservedTable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$-_@.&+-!*\"(),;/#?:";

// The byte is unsigned so that both halves index the table: 0xE9 gives 14 and 9, written "%E9".
void appendHex(std::string& out, unsigned char byte) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

}  // namespace

std::string EncodeUrl(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (kUnreservedTable.find(upper) != std::string_view::npos) {
            out += c;
        } else if (c == ' ') {
            out += "%20";
        } else {
            appendHex(out, byte);
        }
    }
    return out;
}

std::string encodeRequestLineBreakers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A "%" passes through, so an escape already in the URL is not encoded twice: "a b%20"
        // becomes "a%20b%20".
        if (byte <= 0x20 || byte == 0x7F) {
            appendHex(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace du
