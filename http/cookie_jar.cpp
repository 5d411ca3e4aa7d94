/*
 * Keeps cookies in one list: take() parses a Set-Cookie value and adds, replaces or removes the
 * entry with the same host, path and name, and header() joins the entries that fit a request. Both
 * compare expiries in whole seconds, so a cookie ends at the same moment for both. An entry that
 * expires while held is skipped by header() but stays in the list until a take() for the same
 * cookie replaces or erases it.
 */
#include "http/cookie_jar.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "http/basics.h"

namespace platform {

namespace {

using net::startsWithNoCase;

// ---------------------------------------------------------------------------------------------
// Cookie dates, read the tolerant way browsers read them: tokens in any order, the first
// that looks like a time, a day, a month and a year.

bool isDateDelimiter(unsigned char c) {
    // The colon (0x3A) is left out of the ranges so that "08:49:37" stays one token.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// The size bounds also protect the number conversions that follow: no empty text and no overflow
// reaches them.
bool allDigits(std::string_view text, std::size_t minSize, std::size_t maxSize) {
    return text.size() >= minSize && text.size() <= maxSize &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The last part takes all that remains, so "08:49" fails for want of a second colon and
// "08:49:37:10" because "37:10" is not all digits.
std::optional<std::chrono::seconds> parseTimeOfDay(std::string_view token) {
    std::array<int, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto end = i + 1 < parts.size() ? token.find(':') : token.size();
        if (end == std::string_view::npos || !allDigits(token.substr(0, end), 1, 2)) return {};
        parts[i] = std::stoi(std::string(token.substr(0, end)));
        // The last part has no colon after it, so the cut is held to what is left of the token.
        token.remove_prefix(std::min(end + 1, token.size()));
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return {};
    return std::chrono::hours(parts[0]) + std::chrono::minutes(parts[1]) +
           std::chrono::seconds(parts[2]);
}

std::optional<unsigned> parseMonth(std::string_view token) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    // A prefix is enough, so "November" counts as "nov".
    for (unsigned i = 0; i < kMonths.size(); ++i)
        if (startsWithNoCase(token, kMonths[i])) return i + 1;
    return {};
}

// Whole seconds hold any four-digit year; the clock's own duration (nanoseconds) ends in
// 2262, and a cookie dated past it must still count as expiring in the future.
std::optional<std::chrono::sys_seconds> parseCookieDate(std::string_view text) {
    std::optional<std::chrono::seconds> time;
    std::optional<unsigned> day, month;
    std::optional<int> year;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
        std::size_t end = pos;
        while (end < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[end]))) ++end;
        const std::string_view token = text.substr(pos, end - pos);
        pos = end;
        if (token.empty()) continue;
        // A token goes to the first part still open that it fits. The day is tried before the
        // year, so in "06-Nov-94" 06 is the day and 94 the year; weekday and zone names fit
        // nothing and are passed over.
        if (!time && (time = parseTimeOfDay(token))) continue;
        if (!day && allDigits(token, 1, 2)) {
            day = static_cast<unsigned>(std::stoi(std::string(token)));
            continue;
        }
        if (!month && (month = parseMonth(token))) continue;
        if (!year && allDigits(token, 2, 4)) {
            year = std::stoi(std::string(token));
            // Two-digit years run from 1970 to 2069: 94 becomes 1994, 69 becomes 2069.
            if (*year < 70)
                *year += 2000;
            else if (*year < 100)
                *year += 1900;
        }
    }
    if (!time || !day || !month || !year) return {};
    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{*month},
                                           std::chrono::day{*day}};
    // Without this check 31 February would roll over into March.
    if (!date.ok()) return {};
    return std::chrono::sys_days{date} + *time;
}

// The moment an expiry is compared with. An expiry is a whole second, so it has passed
// exactly when it is not after `now` cut to the second.
std::chrono::sys_seconds wholeSeconds(CookieJar::Clock::time_point now) {
    return std::chrono::floor<std::chrono::seconds>(now);
}

// The prefix must end at a path boundary: "/app" covers "/app" and "/app/x" but not "/apple".
bool pathMatches(std::string_view cookiePath, std::string_view requestPath) {
    if (!requestPath.starts_with(cookiePath)) return false;
    return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') ||
           requestPath[cookiePath.size()] == '/';
}

// The directory of the request: "/a/b" gives "/a", while "/a" or a path without a slash gives "/".
std::string_view defaultCookiePath(std::string_view requestPath) {
    const auto slash = requestPath.rfind('/');
    return (slash == 0 || slash == std::string_view::npos) ? "/" : requestPath.substr(0, slash);
}

}  // namespace

void CookieJar::take(std::string_view host, std::string_view requestPath,
                     std::string_view setCookie, Clock::time_point now) {
    const std::string_view pair = setCookie.substr(0, setCookie.find(';'));
    // Only the first "=" separates, so "a=b=c" is the cookie "a" with the value "b=c".
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    Cookie cookie{std::string(host), std::string(defaultCookiePath(requestPath)),
                  std::string(du::trimSpaces(pair.substr(0, equals))),
                  std::string(du::trimSpaces(pair.substr(equals + 1))), std::nullopt};
    if (cookie.name.empty()) return;

    // Held apart until all attributes are read, so that an Expires after the Max-Age cannot
    // overwrite it.
    std::optional<std::chrono::sys_seconds> maxAge;
    // At the start of each round `pos` is on the ";" before the next attribute; reaching the end
    // of the text stops the loop.
    for (std::size_t pos = pair.size(); pos < setCookie.size();) {
        const auto end = std::min(setCookie.find(';', pos + 1), setCookie.size());
        const std::string_view attribute = setCookie.substr(pos + 1, end - pos - 1);
        pos = end;
        const auto eq = attribute.find('=');
        const std::string_view name = du::trimSpaces(attribute.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos
                                           ? std::string_view{}
                                           : du::trimSpaces(attribute.substr(eq + 1));
        if (du::equalsIgnoringAsciiCase(name, "path") && value.starts_with('/')) {
            cookie.path = std::string(value);
        } else if (du::equalsIgnoringAsciiCase(name, "expires")) {
            // A date that cannot be read leaves the expiry as it was, so the cookie is still
            // taken.
            if (const auto date = parseCookieDate(value)) cookie.expires = date;
        } else if (du::equalsIgnoringAsciiCase(name, "max-age") && !value.empty()) {
            const bool negative = value.front() == '-';
            const std::string_view digits = negative ? value.substr(1) : value;
            // Eighteen digits fit a long long even with the present time added; a longer or
            // malformed number is ignored.
            if (!allDigits(digits, 1, 18)) continue;
            const long long seconds = std::stoll(std::string(digits));
            // The earliest moment there is lies before any `now`, so the cookie counts as expired
            // below.
            maxAge = (negative || seconds == 0) ? std::chrono::sys_seconds::min()
                                                : wholeSeconds(now) + std::chrono::seconds(seconds);
        }
    }
    if (maxAge) cookie.expires = maxAge;  // Max-Age wins over Expires

    // Keeps the list to one entry for each host, path and name, so a cookie can only be removed by
    // a header that arrives at the same path.
    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& held) {
        return du::equalsIgnoringAsciiCase(held.host, cookie.host) && held.path == cookie.path &&
               held.name == cookie.name;
    });
    // An expired cookie is never stored: it erases the entry it matches, or is dropped when there
    // is none. A live one overwrites its match in place and so keeps its position.
    const bool expired = cookie.expires && *cookie.expires <= wholeSeconds(now);
    if (same == cookies_.end()) {
        if (!expired) cookies_.push_back(std::move(cookie));
    } else if (expired) {
        cookies_.erase(same);
    } else {
        *same = std::move(cookie);
    }
}

std::string CookieJar::header(std::string_view host, std::string_view requestPath,
                              Clock::time_point now) const {
    std::vector<const Cookie*> matching;
    for (const auto& cookie : cookies_)
        if (du::equalsIgnoringAsciiCase(cookie.host, host) &&
            pathMatches(cookie.path, requestPath) &&
            !(cookie.expires && *cookie.expires <= wholeSeconds(now)))
            matching.push_back(&cookie);
    // The longer path first, as browsers send them.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        // The sort is stable, so cookies with equally long paths stay in the order of the list.
        return a->path.size() > b->path.size();
    });
    std::string text;
    for (const Cookie* cookie : matching) {
        if (!text.empty()) text += "; ";
        text += cookie->name + "=" + cookie->value;
    }
    return text;
}

// Time, day, month and year must all be present, so a Retry-After given as a number of seconds,
// such as "120", yields nothing here.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text) {
    return parseCookieDate(text);
}

}  // namespace platform
