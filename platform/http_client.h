// The HTTP client: one new connection per request, every byte of the request under our
// control (HTTP/1.0 for POST, the raw request target, fixed header order).
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace platform {

struct HttpClientSettings {
    std::string accept = "text/html, */*";
    std::string acceptEncoding;
    std::string userAgent;
    int readTimeoutMs = 300000;
    std::size_t maxHeaderLine = 65000;  // a longer reply header line is an error
    bool handleRedirects = true;
    int maxRedirects = 15;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientSettings settings = {});

    HttpClientSettings& settings() { return settings_; }

    // Posts `body` to `url` ("http://host[:port]/target", the target sent exactly as given) and
    // returns the reply body as received. The request goes out as
    //   POST <target> HTTP/1.0
    //   Host: host[:port, only when not 80]
    //   Content-Type / Content-Length / Accept / Accept-Encoding / User-Agent / Cookie
    // Cookies from replies are kept and sent back on later requests of this client.
    // Redirects: 303, and 301/302 answering a POST, become a GET of the new location;
    // 307/308 repeat the POST; at most maxRedirects.
    // Throws du::NetworkError: the network layer's text for resolve/connect failures, a
    // read time-out error, the status line for a final status outside 200-299, an error for
    // a reply header line longer than maxHeaderLine or a reply that is not HTTP.
    std::string post(const std::string& url, const std::string& contentType,
                     const std::string& body);

private:
    HttpClientSettings settings_;
    // Cookie name -> "name=value", with the host that set it.
    struct Cookie {
        std::string host;
        std::string path;
        std::string pair;
    };
    std::map<std::string, Cookie> cookies_;
    friend struct HttpClientAccess;
};

}  // namespace platform
