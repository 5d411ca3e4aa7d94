// The cookie jar on any Set-Cookie values: one value a line, taken from replies to requests
// for "/a/b". The dates in them are read the tolerant way, so any text can be one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_client.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using Clock = platform::CookieJar::Clock;
using namespace std::chrono;

std::size_t cookieCount(const std::string& header) {
    if (header.empty()) return 0;
    std::size_t count = 1;
    for (std::size_t at = header.find("; "); at != std::string::npos;
         at = header.find("; ", at + 2))
        ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using du::fuzz::check;
    const Clock::time_point now = sys_days{year{2026} / 12 / 15};
    platform::CookieJar jar;
    std::string_view rest = du::fuzz::asText(data, size);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        jar.take("127.0.0.1", "/a/b", rest.substr(0, end), now);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    // Time only ever takes cookies away, up to the last moment the clock can tell.
    const Clock::time_point later[] = {now, now + hours(24 * 366), now + hours(24 * 366 * 200),
                                       Clock::time_point::max()};
    for (const char* path : {"/", "/a/b", "/a/b/c"}) {
        std::size_t before = cookieCount(jar.header("127.0.0.1", path, later[0]));
        for (const auto& when : later) {
            const std::size_t count = cookieCount(jar.header("127.0.0.1", path, when));
            check(count <= before, "a cookie came back after it had expired");
            before = count;
        }
        check(jar.header("127.0.0.2", path, now).empty(), "a cookie went to another host");
    }
    return 0;
}
