// How many scripts the trial server runs at once. A script past the limit is refused before
// its body is read, with the time after which it should come back: a chain bigger than the
// server then waits at the stores, not in the server's queue, where a script that waits past
// the store's read time-out would still be run for nobody.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace trial {

class ScriptAdmission {
  public:
    using Clock = std::chrono::steady_clock;

    // `begunHold`: for that long after a store's script was committed, the store's next script
    // is let in before new stores (enterBegun), so that a day begun is finished; 0: never.
    explicit ScriptAdmission(int limit, std::chrono::milliseconds begunHold = {});
    ScriptAdmission(const ScriptAdmission&) = delete;
    ScriptAdmission& operator=(const ScriptAdmission&) = delete;

    // A script's place while it is read and run; given back, and its time kept, when it ends.
    class Ticket {
      public:
        Ticket(ScriptAdmission& admission, Clock::time_point started)
            : admission_(&admission), started_(started) {}
        Ticket(Ticket&& other) noexcept
            : admission_(std::exchange(other.admission_, nullptr)),
              started_(other.started_),
              store_(std::move(other.store_)) {}
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            if (admission_ != nullptr) admission_->leave(started_, Clock::now(), store_);
        }
        // The store the script turned out to be of (login and till): a store's day is several
        // scripts, and the time to come back is counted in stores.
        void identify(std::string store) { store_ = std::move(store); }

      private:
        ScriptAdmission* admission_;
        Clock::time_point started_;
        std::string store_;
    };

    // A place when one is free.
    bool enter(Clock::time_point now);
    // `store`: whose script it was, "" when not known.
    void leave(Clock::time_point started, Clock::time_point now, const std::string& store = {});
    // For a script refused now: whole seconds until it should come back, at least 1. A store's
    // day is several scripts in a row, and the store in the middle of them keeps its place for
    // the next: so the places free by stores, a store's time being the recent scripts' time
    // over the stores they were of. The soonest a place frees is the recent scripts' mean time
    // less the longest a running one has run; the stores already told to come back before then
    // go first, a round of the limit at a time. Recent: the scripts that ended in the last 10 s
    // (at least the last 8), so a slow spell is forgotten once it has passed. A store keeps the
    // time it was told whatever happens meanwhile, so none is told more than 4 times the
    // quickest recent store's time ahead (20 s at the least): in a slow spell (every store of a
    // chain starting at once on a swamped machine) a longer queue is told again when it comes
    // back, rather than leaving the places empty while it waits at home for a pace the server
    // no longer has.
    int refuse(Clock::time_point now);

    // A store's script was committed: its cycle has begun.
    void finished(const std::string& store, Clock::time_point now);
    // Whether some store's cycle has begun: then a script past the limit may be one of its,
    // which its first statements tell.
    bool anyBegun(Clock::time_point now);
    // A place past the limit (up to half of it again) for the script of a store whose cycle has
    // begun; false for any other store. The store's turn is used.
    bool enterBegun(const std::string& store, Clock::time_point now);
    // The store of a script let in by enter(): its turn as a begun store is used.
    void identified(const std::string& store);

    int limit() const { return limit_; }
    int running() const;

  private:
    static constexpr std::size_t kRecent = 64;
    static constexpr std::size_t kFewestRecent = 8;
    static constexpr std::chrono::seconds kRecentFor{10};
    static constexpr double kFurthestRounds = 4.0;
    static constexpr double kShortestHorizon = 20.0;
    static constexpr int kLongestWait = 1800;

    struct Ended {
        Clock::time_point at;
        Clock::duration took;
        std::string store;
    };

    const int limit_;
    const std::chrono::milliseconds begunHold_;
    mutable std::mutex mutex_;
    std::map<std::string, Clock::time_point> begun_;  // until when
    std::multiset<Clock::time_point> running_;
    std::deque<Ended> recent_;
    std::deque<Clock::time_point> comingBack_;  // when the refused ones were told to come back
};

}  // namespace trial
