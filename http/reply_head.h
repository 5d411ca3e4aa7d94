// The head of a reply: where its header block ends, what it says, and what it asks of the
// client (cookies kept, a redirect followed, a status refused).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie_jar.h"
#include "http/http_client.h"
#include "http/request.h"

namespace platform::net {

// Finds the blank line that ends a reply's header block, checking each line as the bytes
// arrive, so that an over-long line fails without waiting for the rest of it.
class HeaderScan {
  public:
    explicit HeaderScan(std::size_t maxLine) : maxLine_(maxLine) {}

    // The length of the header block once `bytes` hold its blank line.
    std::optional<std::size_t> feed(std::string_view bytes) {
        for (; scanned_ < bytes.size(); ++scanned_) {
            if (bytes[scanned_] != '\n') continue;
            std::size_t length = scanned_ - lineStart_;
            if (length > 0 && bytes[scanned_ - 1] == '\r') --length;
            check(length);
            lineStart_ = scanned_ + 1;
            if (length == 0) return lineStart_;
        }
        // The open line may end with the CR of its CR LF.
        if (bytes.size() - lineStart_ > maxLine_ + 1) check(bytes.size() - lineStart_);
        return {};
    }

  private:
    void check(std::size_t lineLength) const {
        if (lineLength > maxLine_)
            fail("A reply header line is longer than " + std::to_string(maxLine_) + " bytes.");
    }

    std::size_t maxLine_;
    std::size_t lineStart_ = 0;
    std::size_t scanned_ = 0;
};

struct ReplyHead {
    unsigned status = 0;
    std::string statusLine;  // as received, without its CR LF
    std::string location;
    std::string retryAfter;  // the Retry-After header's value, empty when none
    std::vector<std::string> setCookies;
};

// What the head of a reply asks of the client: its cookies kept, and the next hop when it
// redirects. A final status outside 200-299 fails with its status line; the error carries the
// status, the Retry-After and what `bodyStart` read of the body (nothing when not given).
std::optional<Hop> afterHead(const ReplyHead& head, const Hop& hop, int redirects,
                             const HttpClientSettings& settings, CookieJar& cookies,
                             const std::function<std::string()>& bodyStart = {});

}  // namespace platform::net
