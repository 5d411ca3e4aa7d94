// A reply read from bytes instead of a connection, through the very steps HttpClient::post
// takes for each reply it receives (head and line limits, cookies, redirects, status, body).
// Fuzz targets and tests call it; it is built with them, never into the program.
#pragma once

#include <string>
#include <string_view>

#include "http/http_client.h"

namespace platform {

struct ReplyReading {
    unsigned status = 0;
    std::string redirectTo;  // the URL of the next request when the reply redirects, else empty
    std::string body;        // the body of a reply that does not redirect
};

// `bytes` is all the server sent for a request to `url`, then it closed the connection;
// `redirects` is the number of redirects followed before this reply. The reply's cookies go
// into `cookies`. Throws du::NetworkError with the text HttpClient::post would throw.
// Needs local sockets (not on Windows).
ReplyReading readReply(const std::string& url, std::string_view bytes, int redirects,
                       const HttpClientSettings& settings, CookieJar& cookies);

}  // namespace platform
