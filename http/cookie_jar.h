// The cookies of one HTTP client.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// attribute does not widen it) and goes back on requests whose path lies under its Path.
class CookieJar {
  public:
    using Clock = std::chrono::system_clock;

    // Takes the value of one Set-Cookie header of a reply to `host` for `requestPath` (the
    // target without its query). A Max-Age of 0 or less, or an Expires in the past, removes
    // the cookie.
    void take(std::string_view host, std::string_view requestPath, std::string_view setCookie,
              Clock::time_point now = Clock::now());

    // The Cookie header value for a request, "a=1; b=2", or empty when no cookie applies.
    std::string header(std::string_view host, std::string_view requestPath,
                       Clock::time_point now = Clock::now()) const;

  private:
    struct Cookie {
        std::string host;
        std::string path;
        std::string name;
        std::string value;
        // Whole seconds reach every year a cookie may name; none: kept for the client's lifetime.
        std::optional<std::chrono::sys_seconds> expires;
    };
    std::vector<Cookie> cookies_;  // in the order first set
};

// A date of an HTTP header (Expires, Retry-After), read the tolerant way browsers read a
// cookie's: the three formats of HTTP dates and their common variants. Nothing when it is not
// a date.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

}  // namespace platform
