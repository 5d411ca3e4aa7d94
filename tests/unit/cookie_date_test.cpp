// Cookie expiry dates: every year a date may name is read without overflow and compared with
// the clock the right way round, also past the years the clock itself can count.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/http_client.h"

namespace platform {
namespace {

using Clock = CookieJar::Clock;
using namespace std::chrono;

const Clock::time_point kNow = sys_days{year{2026} / 12 / 15} + hours(12);

// Whether a cookie with this Expires attribute, taken at kNow, goes out on a request at kNow.
bool keptWithExpires(const std::string& expires) {
    CookieJar jar;
    jar.take("127.0.0.1", "/", "x=1; Path=/; Expires=" + expires, kNow);
    return jar.header("127.0.0.1", "/", kNow) == "x=1";
}

TEST(CookieDate, ExpiryOfEveryYearIsComparedWithNow) {
    const struct {
        const char* expires;
        bool kept;
    } cases[] = {
        // Years the clock cannot count in its own unit (before 1677-09-21, after 2262-04-11).
        {"Fri, 31 Dec 9999 23:59:59 GMT", true},
        {"Sat, 12 Apr 2262 00:00:00 GMT", true},
        {"Thu, 01 Jan 2262 00:00:00 GMT", true},
        {"Thu, 01 Jan 0303 00:00:00 GMT", false},
        {"01 Jan 303 00:00:00", false},
        {"Mon, 01 Jan 1677 00:00:00 GMT", false},
        {"Sat, 01 Jan 0050 00:00:00 GMT", true},  // below 70 is 20xx, in four digits too
        {"Sat, 01 Jan 0100 00:00:00 GMT", false},
        // Two-digit years: 70 to 99 are 19xx, 0 to 69 are 20xx.
        {"Sunday, 06-Nov-94 08:49:37 GMT", false},
        {"Sunday, 06-Nov-70 08:49:37 GMT", false},
        {"Wednesday, 06-Nov-69 08:49:37 GMT", true},
        // Around now, to the second.
        {"Tue, 15 Dec 2026 12:00:01 GMT", true},
        {"Tue, 15 Dec 2026 12:00:00 GMT", false},
        {"Tue, 15 Dec 2026 11:59:59 GMT", false},
        {"Sun Nov  6 08:49:37 2044", true},
        // Not a date: the attribute is ignored and the cookie lives as long as the client.
        {"Thu, 31 Feb 2030 00:00:00 GMT", true},
        {"Fri, 01 Jan 99999 00:00:00 GMT", true},
        {"Fri, 01 Jan 2027 24:00:00 GMT", true},
        {"1 Jan 1970", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires);
        EXPECT_EQ(keptWithExpires(c.expires), c.kept);
    }
}

TEST(CookieDate, AFarExpiryReplacesAndAPastOneRemovesTheHeldCookie) {
    CookieJar jar;
    jar.take("127.0.0.1", "/", "x=1; Path=/", kNow);
    jar.take("127.0.0.1", "/", "x=2; Path=/; Expires=Fri, 31 Dec 9999 23:59:59 GMT", kNow);
    EXPECT_EQ(jar.header("127.0.0.1", "/", kNow), "x=2");
    jar.take("127.0.0.1", "/", "x=3; Path=/; Expires=Thu, 01 Jan 0303 00:00:00 GMT", kNow);
    EXPECT_EQ(jar.header("127.0.0.1", "/", kNow), "");
}

TEST(CookieDate, TheLongestMaxAgeNeverWrapsIntoThePast) {
    CookieJar jar;
    jar.take("127.0.0.1", "/", "x=1; Path=/; Max-Age=999999999999999999", kNow);
    EXPECT_EQ(jar.header("127.0.0.1", "/", kNow), "x=1");
    // Far later, as far as the clock reaches, it still holds.
    EXPECT_EQ(jar.header("127.0.0.1", "/", Clock::time_point::max()), "x=1");
}

}  // namespace
}  // namespace platform
