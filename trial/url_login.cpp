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

constexpr char kHex[] = "0123456789ABCDEF";

void appendHex(std::string& out, unsigned char byte) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// The index.php URL's encoding: the bytes that would break the request line.
std::string lineBreakersEncoded(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            appendHex(out, byte);
        else
            out += c;
    }
    return out;
}

// The sql_scripts.php URL's encoding: letters, digits and $-_@.&+!*"(),;/#?: kept, a space
// "%20", every other byte "%XX".
std::string wholeEncoded(std::string_view text) {
    constexpr std::string_view kKept = "$-_@.&+!*\"(),;/#?:";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            kKept.find(c) != std::string_view::npos)
            out += c;
        else
            appendHex(out, byte);
    }
    return out;
}

std::string plusAsSpace(std::string text) {
    for (char& c : text)
        if (c == '+') c = ' ';
    return text;
}

// Whether a text of the query, as it came, stands for `value`: written by the program in
// either URL's form (of the settings file's text or of the plain one), as it is, or
// percent-encoded by another client (a "+" for a space too).
bool standsFor(std::string_view sent, const std::string& value) {
    for (const std::string& text : {value, settingsText(value)}) {
        if (sent == text || sent == lineBreakersEncoded(text) || sent == wholeEncoded(text))
            return true;
        if (percentDecoded(sent) == text || percentDecoded(plusAsSpace(std::string(sent))) == text)
            return true;
    }
    return false;
}

struct Fields {
    std::optional<std::string> user;  // as they came, not decoded
    std::optional<std::string> password;
};

// The query's fields, each "name=value" or "name%3Dvalue" between "&"s; the first of each.
Fields fieldsOf(std::string_view query) {
    Fields fields;
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        for (const std::string_view equals : {"=", "%3D", "%3d"}) {
            const std::size_t at = pair.find(equals);
            if (at == std::string_view::npos) continue;
            const std::string name = percentDecoded(pair.substr(0, at));
            const std::string value(pair.substr(at + equals.size()));
            if (name == "user_name" && !fields.user)
                fields.user = value;
            else if ((name == "password" || name == "pass_word") && !fields.password)
                fields.password = value;
            break;
        }
    }
    return fields;
}

// The program's own query: its user key and the user's text first, then the password key and
// the password raw to the end (it may hold "&", "=", "#" and "?"). Whether some split of it in
// that shape gives the right login; whether any split has that shape at all.
struct ProgramReading {
    bool shaped = false;
    bool right = false;
};

// Whether the query is the program's for the right login cut at its first "#": HTTP libraries
// and proxies take the rest for a fragment and drop it.
bool cutAtFragment(std::string_view query, const std::string& user, const std::string& password) {
    for (const std::string& u : {user, settingsText(user)}) {
        for (const std::string& p : {password, settingsText(password)}) {
            for (const char* key : {"&password=", "&pass_word="}) {
                const std::string composed = "user_name=" + u + key + p;
                for (const std::string& sent :
                     {lineBreakersEncoded(composed), wholeEncoded(composed)}) {
                    const std::size_t hash = sent.find('#');
                    if (hash != std::string::npos &&
                        query == std::string_view(sent).substr(0, hash))
                        return true;
                }
            }
        }
    }
    return false;
}

ProgramReading programsReading(std::string_view query, const std::string& user,
                               const std::string& password) {
    ProgramReading reading;
    for (const std::string_view userKey : {"user_name=", "user_name%3D", "user_name%3d"}) {
        if (query.substr(0, userKey.size()) != userKey) continue;
        const std::string_view rest = query.substr(userKey.size());
        for (const std::string_view key : {"&password=", "&pass_word=", "&password%3D",
                                           "&pass_word%3D", "&password%3d", "&pass_word%3d"}) {
            for (std::size_t at = rest.find(key); at != std::string_view::npos;
                 at = rest.find(key, at + 1)) {
                reading.shaped = true;
                if (standsFor(rest.substr(0, at), user) &&
                    standsFor(rest.substr(at + key.size()), password)) {
                    reading.right = true;
                    return reading;
                }
            }
        }
    }
    return reading;
}

}  // namespace

std::string settingsText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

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

std::string rawTargetLine(std::string_view line) {
    // "METHOD /target HTTP/1.x" CR LF, the method in capitals.
    const std::size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos || line.size() < 2 ||
        line.substr(line.size() - 2) != "\r\n")
        return "";
    for (const char c : line.substr(0, space))
        if (c < 'A' || c > 'Z') return "";
    const std::size_t end = line.rfind(' ');
    if (end <= space || line.substr(end + 1, 7) != "HTTP/1." || line[space + 1] != '/') return "";
    std::string out(line);
    const std::size_t mark = out.find('?', space);
    if (mark == std::string::npos || mark > end) return "";
    bool changed = false;
    for (std::size_t i = mark + 1; i < end; ++i) {
        if (out[i] == '?' || out[i] == '#') {
            out[i] = out[i] == '?' ? kRawQuestionMark : kRawHash;
            changed = true;
        }
    }
    return changed ? out : "";
}

UrlLogin urlLogin(std::string_view target, const std::string& user, const std::string& password) {
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return UrlLogin::Absent;
    std::string raw(target.substr(mark + 1));
    for (char& c : raw) {
        if (c == kRawQuestionMark) c = '?';
        if (c == kRawHash) c = '#';
    }
    const std::string_view query = raw;

    const ProgramReading program = programsReading(query, user, password);
    if (program.right) return UrlLogin::Right;
    const Fields fields = fieldsOf(query);
    const bool named = fields.user && fields.password;
    if (named && standsFor(*fields.user, user) && standsFor(*fields.password, password))
        return UrlLogin::Right;
    if (cutAtFragment(query, user, password)) return UrlLogin::Absent;
    return named || program.shaped ? UrlLogin::Wrong : UrlLogin::Absent;
}

}  // namespace trial
