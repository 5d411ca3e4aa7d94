// URLs as the client takes them: http:// or https://, a host, a port, and a target sent exactly
// as written.
#pragma once

#include <string>
#include <string_view>

namespace platform::net {

struct Url {
    bool tls = false;  // https://
    std::string host;
    unsigned port = 80;
    std::string target;  // path and query exactly as written, never decoded or encoded
};

// "http://" or "https://".
std::string_view schemeOf(const Url& url);

// The target is everything after host and port, a "#" included: the gateway's percent
// encoding leaves "#" as it is, and the server must see the whole query. Error texts never
// quote the URL, since its query carries the password.
Url parseUrl(std::string_view text);

// The Host header: the host, and the port when it is not the scheme's own.
std::string hostHeader(const Url& url);

// The target without its query.
std::string_view pathOf(std::string_view target);

// A Location header: absolute ("http://..."), absolute path ("/x") or relative to the
// directory of the current target.
Url resolveLocation(const Url& base, std::string_view location);

}  // namespace platform::net
