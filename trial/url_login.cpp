#include "trial/url_login.h"

#include <optional>
#include <vector>

namespace trial {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The index.php URL's encoding: the bytes that would break the request line.
std::string lineBreakersEncoded(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

struct Fields {
    std::optional<std::string> user;
    std::optional<std::string> password;
};

// The query's fields, each "name=value" or "name%3Dvalue" between "&"s, decoded.
Fields fieldsOf(std::string_view query) {
    Fields fields;
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string pair = percentDecoded(query.substr(0, end));
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = pair.substr(0, equals);
        std::string value = pair.substr(equals + 1);
        if (name == "user_name" && !fields.user)
            fields.user = std::move(value);
        else if ((name == "password" || name == "pass_word") && !fields.password)
            fields.password = std::move(value);
    }
    return fields;
}

}  // namespace

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

UrlLogin urlLogin(std::string_view target, const std::string& user, const std::string& password) {
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return UrlLogin::Absent;
    const std::string_view query = target.substr(mark + 1);

    // The program's own queries, whatever bytes the login holds ("&", "=", "%" among them).
    for (const char* key : {"&password=", "&pass_word="}) {
        const std::string composed = "user_name=" + user + key + password;
        if (query == lineBreakersEncoded(composed) || percentDecoded(query) == composed)
            return UrlLogin::Right;
    }
    // Another client's: the fields one by one.
    const Fields fields = fieldsOf(query);
    if (!fields.user || !fields.password) return UrlLogin::Absent;
    return *fields.user == user && *fields.password == password ? UrlLogin::Right : UrlLogin::Wrong;
}

}  // namespace trial
