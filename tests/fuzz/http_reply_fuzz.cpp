// The HTTP client's reading of a reply on any bytes from the server: the status line, the
// header block and its limits, cookies, redirects and the body. Every hop of a redirect gets
// the same bytes again, as from a server that always answers alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "http/http_client.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/reply_reading.h"

namespace {

// The gateway's URLs carry the password in their query.
constexpr std::string_view kPassword = "Pw4fuzzing";
const std::string kUrl =
    "http://127.0.0.1:8080/Vumo/ado/index.php?user_name=u&password=" + std::string(kPassword);

platform::HttpClientSettings settings() {
    platform::HttpClientSettings s;
    s.readTimeoutMs = 10000;  // the peer closes at once: nothing waits
    s.maxHeaderLine = 1024;   // small, so that short inputs reach the limit
    s.maxRedirects = 3;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using du::fuzz::check;
    const std::string_view bytes = du::fuzz::asText(data, size);
    const platform::HttpClientSettings s = settings();
    platform::CookieJar cookies;
    std::string url = kUrl;
    for (int redirects = 0;; ++redirects) {
        try {
            const platform::ReplyReading reading =
                platform::readReply(url, bytes, redirects, s, cookies);
            check(reading.body.size() <= size, "a body is longer than the reply");
            if (reading.redirectTo.empty()) {
                check(reading.status >= 200 && reading.status <= 299,
                      "a reply outside 200-299 gave a body");
                break;
            }
            check(redirects < s.maxRedirects, "more redirects were followed than allowed");
            url = reading.redirectTo;
        } catch (const du::NetworkError& e) {
            // The text names what broke, never the request; the server may echo anything.
            check(bytes.find(kPassword) != std::string_view::npos ||
                      std::string_view(e.what()).find(kPassword) == std::string_view::npos,
                  "an error text shows the password");
            break;
        }
    }
    cookies.header("127.0.0.1", "/Vumo/ado/index.php");
    return 0;
}
