// The retry's table, row by row: each failure as it reaches the cycle, and whether a later
// cycle mends it, the server only paces the store, or a person is needed; and the state that
// one attempt leaves to the next.
#include "upload/cycle_retry.h"

#include <gtest/gtest.h>

#include "common/errors.h"

namespace du {
namespace {

using namespace std::chrono_literals;

template <typename Error>
std::exception_ptr thrown(Error error) {
    return std::make_exception_ptr(std::move(error));
}

const char* name(FailureCourse course) {
    switch (course) {
        case FailureCourse::retried:
            return "retried";
        case FailureCourse::paced:
            return "paced";
        case FailureCourse::needsPerson:
            return "needs a person";
    }
    return "?";
}

TEST(CycleRetryTable, EachFailureRowByRow) {
    const struct {
        const char* failure;
        std::exception_ptr error;
        bool serverAskedWait;  // the last reply was a 503 or 429 with a Retry-After read
        FailureCourse course;
    } rows[] = {
        // A post that failed reaches the cycle as the box the gateway showed, then SilentAbort.
        {"no connection", thrown(SilentAbort()), false, FailureCourse::retried},
        {"no connection, raised", thrown(NetworkError("Connection refused")), false,
         FailureCourse::retried},
        {"a read time-out", thrown(NetworkError("Read timed out.")), false, FailureCourse::retried},
        {"a connect time-out", thrown(NetworkError("Connect timed out.")), false,
         FailureCourse::retried},
        {"status 500", thrown(NetworkError("HTTP/1.1 500 Internal Server Error", 500, "", "")),
         false, FailureCourse::retried},
        {"status 503 without Retry-After",
         thrown(NetworkError("HTTP/1.1 503 Service Unavailable", 503, "", "")), false,
         FailureCourse::retried},
        {"status 503 with Retry-After", thrown(SilentAbort()), true, FailureCourse::paced},
        {"status 429 with Retry-After",
         thrown(NetworkError("HTTP/1.1 429 Too Many Requests", 429, "2", "")), true,
         FailureCourse::paced},
        {"status 429 with an unreadable Retry-After",
         thrown(NetworkError("HTTP/1.1 429 Too Many Requests", 429, "soon", "")), false,
         FailureCourse::retried},
        {"the bills' script paced: the cycle ends there", thrown(ServerBusy()), true,
         FailureCourse::paced},
        {"a script without \"success\"", thrown(SilentAbort()), false, FailureCourse::retried},
        {"a <RESULT> reply", thrown(ReplyError("<RESULT>table unknown")), false,
         FailureCourse::retried},
        {"an empty count reply", thrown(ReplyError("")), false, FailureCourse::retried},
        {"a cut count reply", thrown(ReplyError("<?xml version=\"1.0\"?><DATAPACKET")), false,
         FailureCourse::retried},
        {"a body cut for its rate", thrown(NetworkError("Connection reset by peer")), false,
         FailureCourse::retried},
        {"the store refused by head office", thrown(StoreRefusal("分倉不可上傳..!")), false,
         FailureCourse::retried},
        {"the store's database out of reach",
         thrown(DatabaseUnreachable("Unable to complete network request")), false,
         FailureCourse::retried},
        {"the store's database lost", thrown(DatabaseUnreachable("Error reading data")), false,
         FailureCourse::retried},
        {"a statement the store's database refused",
         thrown(DatabaseError("Dynamic SQL Error: Column unknown")), false,
         FailureCourse::needsPerson},
        {"the client library missing",
         thrown(DatabaseError("Cannot load the database client library \"gds32.dll\"")), false,
         FailureCourse::needsPerson},
        {"the full disk", thrown(FileError("Cannot create file \"c:\\possql.txt\".")), false,
         FailureCourse::needsPerson},
        {"a script's file changed by another program while it was sent",
         thrown(ScriptChanged("The file \"c:\\possql.txt\" was changed by another program")), false,
         FailureCourse::retried},
        {"a lone % in a field", thrown(FormFieldError("Invalid format")), false,
         FailureCourse::needsPerson},
        {"settings", thrown(AppError("httpset.ini: the key \"scheme\" ...")), false,
         FailureCourse::needsPerson},
        {"something unknown", thrown(std::logic_error("?")), false, FailureCourse::needsPerson},
        // A server's wait never makes a person's failure a pacing: the disk stays full.
        {"the full disk after a 503", thrown(FileError("Cannot create file")), true,
         FailureCourse::needsPerson},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(name(courseOf(failureKindOf(row.error), row.serverAskedWait)), name(row.course))
            << row.failure;
    }
}

struct Fixture {
    std::chrono::steady_clock::time_point now{};
    CycleRetry retry{RetryPolicy{}, [this] { return now; }, [] { return 0.999; }};
};

const ServerAsked kBusy{503, "2", 2s};

// Pacings leave the failures in a row where they were: after a long run of them a refused
// connection waits as a first failure does.
TEST(CycleRetry, ALongRunOfPacingsThenAFailureWaitsAsAFirstFailure) {
    Fixture f;
    for (int i = 0; i < 40; ++i) {
        const CycleRetry::Next next = f.retry.failed(FailureKind::abortedAfterBox, kBusy);
        ASSERT_EQ(next.course, FailureCourse::paced);
        EXPECT_EQ(next.decision.wait, 2199ms) << "2 s and a tenth of it at most";
        EXPECT_EQ(f.retry.failures(), 0);
        f.now += next.decision.wait;
    }
    const CycleRetry::Next failure = f.retry.failed(FailureKind::abortedAfterBox, std::nullopt);
    EXPECT_EQ(failure.course, FailureCourse::retried);
    EXPECT_EQ(failure.decision.failures, 1);
    EXPECT_LE(failure.decision.wait, RetryPolicy{}.firstWait);
}

// After a failure the next cycle resumes; after one that went through, it sends everything.
// A failure that needs a person decides no wait.
TEST(CycleRetry, TheCycleAfterAFailedOneResumes) {
    Fixture f;
    EXPECT_FALSE(f.retry.resumes()) << "the first cycle of a run";
    f.retry.failed(FailureKind::network, std::nullopt);
    EXPECT_TRUE(f.retry.resumes());
    f.retry.wentThrough();
    EXPECT_FALSE(f.retry.resumes());
    EXPECT_EQ(f.retry.failures(), 0);
    f.retry.failed(FailureKind::serverBusy, kBusy);
    EXPECT_TRUE(f.retry.resumes()) << "after a pacing too";
    f.retry.wentThrough();
    const CycleRetry::Next person = f.retry.failed(FailureKind::file, kBusy);
    EXPECT_EQ(person.course, FailureCourse::needsPerson);
    EXPECT_EQ(person.decision.wait, 0ms);
    EXPECT_EQ(f.retry.failures(), 0);
}

// The log quotes the server exactly and says the wait chosen, to the tenth of a second.
TEST(CycleRetry, WhatThePacingLineSays) {
    EXPECT_EQ(describePacing(kBusy, 2120ms),
              "the server is busy: HTTP 503, Retry-After: 2; next attempt in 2.1 s");
    EXPECT_EQ(describePacing({429, "Wed, 21 Oct 2026 07:28:00 GMT", 90s}, 95s),
              "the server is busy: HTTP 429, Retry-After: Wed, 21 Oct 2026 07:28:00 GMT; next "
              "attempt in 1 min 35 s");
    EXPECT_EQ(describeWait(1000ms), "1.0 s");
    EXPECT_EQ(describeWait(59900ms), "59.9 s");
}

}  // namespace
}  // namespace du
