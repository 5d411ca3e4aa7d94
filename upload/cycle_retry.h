// What a store that retries (on_failure=retry) makes of a cycle that failed, and what it keeps
// from one attempt to the next. One table says for each kind of failure whether a later cycle
// can mend it, whether the server is only pacing the store, or whether a person is needed; the
// schedule (retry_schedule.h) says when the next attempt is.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "gateway/FrmDataModHttp.h"
#include "upload/retry_schedule.h"

namespace du {

// What follows a failed cycle.
enum class FailureCourse {
    retried,      // a later cycle can mend it: the next attempt waits longer for each in a row
    paced,        // the server asked the store to come back later: its wait, and no failure
    needsPerson,  // the box is shown and the program waits for a person, as without retry
};

// The failures that end a cycle, by the way they reach it.
enum class FailureKind {
    storeRefused,              // the store check: no STOCK_ITEM row, or UPLOAD_YN not "Y"
    abortedAfterBox,           // a post that failed or a script without "success": the box said it
    network,                   // no connection, a time-out, a status outside 200-299, a cut reply
    serverReply,               // a query's reply "<RESULT>...", or no data packet (empty, cut)
    serverBusy,                // the cycle ended on a 503 or 429 with Retry-After (ServerBusy)
    billsPending,              // the day is verified, bills the server was not shown stay "W"
    storeDatabaseUnreachable,  // the store's database out of reach, or its connection lost
    storeDatabase,             // a statement refused, the client library missing, the profile
    scriptChanged,             // another program changed a script's file while it was sent
    file,                      // a file that cannot be written (the full disk)
    formTemplate,              // a field with a lone "%"
    settings,                  // any other error of the program's own (settings)
    unknown,
};

// Ends a cycle that a server paced in the middle of it (the bills' script answered 503 with
// Retry-After): nothing more is sent before the time the server asked for.
class ServerBusy : public std::runtime_error {
  public:
    ServerBusy() : std::runtime_error("the server asked the store to come back later") {}
};

FailureKind failureKindOf(const std::exception_ptr& error);

// The table: the course of a kind, given whether the server's last reply asked for a wait
// (a 503 or 429 with Retry-After). Only a failure that a later cycle can mend is paced.
FailureCourse courseOf(FailureKind kind, bool serverAskedWait);

// The retry's state between cycles: the schedule, and whether the next cycle resumes a failed
// one (it then asks the server what it holds before it sends again).
class CycleRetry {
  public:
    CycleRetry(RetryPolicy policy, RetrySchedule::Clock clock, RetrySchedule::Random random);

    struct Next {
        FailureCourse course = FailureCourse::retried;
        RetrySchedule::Decision decision;
    };
    // A cycle failed with `kind`; `asked` is what the server of its last request asked for.
    // For a course other than needsPerson the decision says when to try again, or to give up.
    Next failed(FailureKind kind, const std::optional<ServerAsked>& asked);
    // A cycle went through: the next failure starts from the first wait, and the cycle after
    // it sends every pair again as the first one does.
    void wentThrough();

    // Whether the cycle now starting follows a failed one.
    bool resumes() const { return resumes_; }
    int failures() const { return schedule_.failures(); }

  private:
    RetrySchedule schedule_;
    bool resumes_ = false;
};

// "the server is busy: HTTP 503, Retry-After: 2; next attempt in 2.1 s": what the server asked,
// quoted, and the wait chosen.
std::string describePacing(const ServerAsked& asked, std::chrono::milliseconds chosen);

// A wait to a tenth of a second below a minute ("2.1 s"), else as describeDuration says it.
std::string describeWait(std::chrono::milliseconds wait);

}  // namespace du
