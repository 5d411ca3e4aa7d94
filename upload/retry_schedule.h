// When a store whose cycle failed tries again. Many stores fail together when the central
// server goes away at closing time, so each store's wait grows with its failures in a row and
// is drawn at random, and they do not all come back at the same moment; a server that says
// when to come back (Retry-After) is obeyed within bounds. Past a limit of failures in a row
// the store stops trying and a person is needed.
//
// The waits, measured against a chain (scripts/bench chain, 400 stores of 500 receipts, the
// README's "A chain's night"): a store is back at most one wait after its server, so the
// longest wait is what an outage costs the night beyond the outage itself. The doubling starts
// at 2 s and stops at 15 s, a sixth of that night, until the failures have lasted eight times
// as long: a short outage costs the fleet at most 15 s more than its length, and an outage of
// hours costs an eighth more while a store asks at most every few minutes (up to 10). Before,
// from 10 s doubling to 10 min, a 20-s stop near the night's end cost the last store minutes:
// its wait had grown past the outage by then (the measured nights are in the README).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace du {

struct RetryPolicy {
    std::chrono::milliseconds firstWait{2000};  // the wait after the first failure
    // The doubling stops at the longer of these two, but never above the longest wait: a short
    // outage costs at most the first, a long one an eighth of its length.
    std::chrono::milliseconds steadyWait{15000};
    int failingTimeShare = 8;
    std::chrono::milliseconds longestWait{600000};
    // A wait the server asked for is kept within these bounds, plus up to a tenth at random.
    std::chrono::milliseconds shortestServerWait{1000};
    std::chrono::milliseconds longestServerWait{1800000};
    // The store stops trying once its failures in a row have lasted this long.
    std::chrono::milliseconds giveUpAfter{std::chrono::hours(12)};
};

class RetrySchedule {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Uniform in [0, 1).
    using Random = std::function<double()>;

    RetrySchedule(RetryPolicy policy, Clock clock, Random random);

    struct Decision {
        bool giveUp = false;
        std::chrono::milliseconds wait{0};        // until the next attempt; 0 when giving up
        bool asServerAsked = false;               // the wait follows the server's Retry-After
        int failures = 0;                         // in a row, this one included
        std::chrono::milliseconds failingFor{0};  // since the first failure or pacing of them
    };

    // A cycle failed: the wait grows with the failures in a row.
    Decision failed();
    // The server paced the store (a 503 or 429 with Retry-After): the wait is what it asked
    // for, within bounds, and the failures in a row stay as they were. A server that sheds load
    // says so to many stores all night; counted as failures, its answers would make the next
    // real failure's wait that of a long outage. The time spent counts towards giving up.
    Decision paced(std::chrono::milliseconds serverAskedWait);
    // A cycle went through: the next failure starts again from the first wait.
    void succeeded();

    int failures() const { return failures_; }

  private:
    // The decision's common part: the run's start and length, and whether it lasted too long.
    Decision begin();

    RetryPolicy policy_;
    Clock clock_;
    Random random_;
    int failures_ = 0;
    std::chrono::steady_clock::time_point firstFailure_{};
    bool troubled_ = false;  // a failure or a pacing since the last cycle that went through
    std::chrono::steady_clock::time_point firstTrouble_{};
};

// "37 s", "4 min 10 s", "2 h 5 min": a wait or a time spent, as people read it.
std::string describeDuration(std::chrono::milliseconds duration);

}  // namespace du
