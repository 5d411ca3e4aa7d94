/*
 * Splits a URL into scheme, host, port and target, and works out the next URL from a Location
 * header. parseUrl cuts the text from left to right and calls fail for a part it does not accept.
 * The target it returns starts with a slash, which resolveLocation relies on to find the current
 * directory.
 */
#include "http/url.h"

#include <algorithm>

#include "http/basics.h"

namespace platform::net {

namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::string_view kTlsScheme = "https://";

unsigned defaultPort(const Url& url) { return url.tls ? 443 : 80; }

unsigned parsePort(std::string_view digits) {
    // At most five digits reach std::stoul, so it cannot overflow; 99999 gets this far and is
    // refused by the range check below.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        fail("Invalid port in URL.");
    const unsigned port = static_cast<unsigned>(std::stoul(std::string(digits)));
    if (port == 0 || port > 65535) fail("Invalid port in URL.");
    return port;
}

}  // namespace

std::string_view schemeOf(const Url& url) { return url.tls ? kTlsScheme : kScheme; }

Url parseUrl(std::string_view text) {
    Url url;
    url.tls = startsWithNoCase(text, kTlsScheme);
    if (!url.tls && !startsWithNoCase(text, kScheme))
        fail("Only http:// and https:// URLs are supported.");
    text.remove_prefix(schemeOf(url).size());
    url.port = defaultPort(url);
    const auto authorityEnd = std::min(text.find_first_of("/?"), text.size());
    const std::string_view authority = text.substr(0, authorityEnd);
    url.target = std::string(text.substr(authorityEnd));
    if (url.target.empty() || url.target.front() != '/') url.target.insert(0, "/");
    if (authority.find('@') != std::string_view::npos)
        fail("User names in URLs are not supported.");
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (url.host.empty() || url.host.find_first_of(" \t\r\n#") != std::string::npos)
        fail("Invalid host in URL.");
    if (colon != std::string_view::npos) url.port = parsePort(authority.substr(colon + 1));
    return url;
}

std::string hostHeader(const Url& url) {
    return url.port == defaultPort(url) ? url.host : url.host + ":" + std::to_string(url.port);
}

std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

Url resolveLocation(const Url& base, std::string_view location) {
    if (location.find("://") != std::string_view::npos) return parseUrl(location);
    Url next = base;
    if (location.starts_with('/')) {
        next.target = std::string(location);
    } else {
        const std::string_view path = pathOf(base.target);
        // The query is cut off first, so a slash inside it does not count: "/a/b?p=x/y" with "c"
        // gives "/a/c".
        next.target = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
    }
    return next;
}

}  // namespace platform::net
