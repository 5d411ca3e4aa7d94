// The retry schedule: waits that grow with the failures in a row and are drawn at random, the
// server's Retry-After within bounds and no failure, a reset after a cycle that went through,
// and the end after too long a run of failures. The clock and the draws are the test's.
#include "upload/retry_schedule.h"

#include <gtest/gtest.h>

namespace du {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct Fixture {
    steady_clock::time_point now{};
    double draw = 0.0;
    RetrySchedule schedule;

    explicit Fixture(RetryPolicy policy = {})
        : schedule(
              policy, [this] { return now; }, [this] { return draw; }) {}
};

TEST(RetrySchedule, TheWaitDoublesFromTwoSecondsToFifteenEachDrawnBetweenHalfAndWhole) {
    // The nominal wait after each failure in a row, the failures lasting less than 2 min.
    const milliseconds nominal[] = {2s, 4s, 8s, 15s, 15s, 15s};
    for (const double draw : {0.0, 0.5, 0.999}) {
        SCOPED_TRACE(draw);
        Fixture f;
        f.draw = draw;
        for (std::size_t i = 0; i < std::size(nominal); ++i) {
            const auto next = f.schedule.failed();
            const milliseconds whole = nominal[i];
            EXPECT_FALSE(next.giveUp);
            EXPECT_FALSE(next.asServerAsked);
            EXPECT_EQ(next.failures, static_cast<int>(i + 1));
            EXPECT_EQ(next.wait,
                      whole / 2 + milliseconds(static_cast<long long>(whole.count() / 2.0 * draw)))
                << "failure " << i + 1;
            f.now += next.wait;
        }
    }
}

// A store is back at most one wait after its server: after an outage of any length the wait
// is at most 15 s or an eighth of the time the failures have lasted, and never above 10 min.
TEST(RetrySchedule, AfterAnOutageTheStoreIsBackWithinAnEighthOfItMore) {
    const struct {
        milliseconds outage;
        milliseconds longestWait;
    } cases[] = {
        {20s, 15s}, {2min, 15s}, {10min, 75s}, {1h, 450s}, {11h, 600s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outage.count());
        Fixture f;
        f.draw = 0.999;
        milliseconds longest{0};
        while (f.now - steady_clock::time_point{} < c.outage) {
            const auto next = f.schedule.failed();
            ASSERT_FALSE(next.giveUp);
            longest = std::max(longest, next.wait);
            f.now += next.wait;
        }
        EXPECT_LE(longest, c.longestWait);
        EXPECT_GE(longest, c.longestWait / 2) << "the wait grows towards that";
    }
}

// Tests make the first wait long (a seam), and it is not cut to the cap.
TEST(RetrySchedule, AFirstWaitLongerThanTheCapStands) {
    Fixture f(RetryPolicy{.firstWait = 600s});
    f.draw = 0.999;
    EXPECT_GT(f.schedule.failed().wait, 599s);
}

TEST(RetrySchedule, ACycleThatWentThroughStartsTheWaitsAgain) {
    Fixture f;
    f.draw = 0.999;
    for (int i = 0; i < 5; ++i) f.now += f.schedule.failed().wait;
    f.schedule.succeeded();
    EXPECT_EQ(f.schedule.failures(), 0);
    const auto next = f.schedule.failed();
    EXPECT_EQ(next.failures, 1);
    EXPECT_EQ(next.failingFor, 0ms) << "the run of failures starts anew";
    EXPECT_LE(next.wait, RetryPolicy{}.firstWait);
}

// What the server asked for is kept between 1 s and 30 min, plus up to a tenth at random,
// whatever the failures before, and the failures in a row stay as they were.
TEST(RetrySchedule, TheServersRetryAfterIsObeyedWithinBounds) {
    const struct {
        milliseconds asked;
        double draw;
        milliseconds wait;
    } cases[] = {
        {3s, 0.0, 3s},          {3s, 0.5, 3150ms},   {0s, 0.0, 1s},
        {200ms, 0.999, 1099ms}, {30min, 0.0, 30min}, {2h, 0.5, 31min + 30s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.count());
        Fixture f;
        for (int i = 0; i < 6; ++i) f.now += f.schedule.failed().wait;
        f.draw = c.draw;
        const auto next = f.schedule.paced(c.asked);
        EXPECT_TRUE(next.asServerAsked);
        EXPECT_EQ(next.wait, c.wait);
        EXPECT_EQ(next.failures, 6);
        EXPECT_EQ(f.schedule.failures(), 6);
    }
}

// A server that sheds load paces a store all night: however often, the next real failure
// waits as a first failure does, and a failure between pacings grows the wait as before.
TEST(RetrySchedule, PacingsDoNotGrowTheWait) {
    Fixture f;
    f.draw = 0.999;
    milliseconds paced{0};
    for (int i = 0; i < 50; ++i) {
        const auto next = f.schedule.paced(2s);
        EXPECT_EQ(next.failures, 0);
        paced += next.wait;
        f.now += next.wait;
    }
    const auto first = f.schedule.failed();
    EXPECT_EQ(first.failures, 1);
    EXPECT_LE(first.wait, RetryPolicy{}.firstWait);
    EXPECT_EQ(first.failingFor, paced) << "the time paced counts towards giving up";
    f.now += first.wait;
    f.now += f.schedule.paced(2s).wait;
    const auto second = f.schedule.failed();
    EXPECT_EQ(second.failures, 2);
    EXPECT_GT(second.wait, RetryPolicy{}.firstWait);
}

// The give-up counts the time since the first failure of the run, not the failures; an hour
// may be short (the tests' seam) and the rule is the same.
TEST(RetrySchedule, FailuresThatLastTheLimitGiveUp) {
    for (const milliseconds limit : {milliseconds(12h), milliseconds(2s)}) {
        SCOPED_TRACE(limit.count());
        Fixture f(RetryPolicy{.giveUpAfter = limit});
        EXPECT_FALSE(f.schedule.failed().giveUp);
        f.now += limit - 1ms;
        const auto almost = f.schedule.failed();
        EXPECT_FALSE(almost.giveUp);
        EXPECT_EQ(almost.failingFor, limit - 1ms);
        f.now += 1ms;
        const auto last = f.schedule.paced(5s);
        EXPECT_TRUE(last.giveUp) << "the server's wait does not keep it going";
        EXPECT_EQ(last.failures, 2);
        EXPECT_EQ(last.failingFor, limit);
        EXPECT_EQ(last.wait, 0ms);
    }
}

TEST(RetrySchedule, DurationsAsPeopleReadThem) {
    EXPECT_EQ(describeDuration(0ms), "0 s");
    EXPECT_EQ(describeDuration(3001ms), "4 s");
    EXPECT_EQ(describeDuration(59s), "59 s");
    EXPECT_EQ(describeDuration(250s), "4 min 10 s");
    EXPECT_EQ(describeDuration(12h + 5min + 30s), "12 h 5 min");
}

}  // namespace
}  // namespace du
