// How many scripts the trial server runs at once. A script past the limit waits in a short line
// for a place, its body unread, and takes the first one that frees: a place then never stands
// empty while a store waits. The line is bounded in length and in time, so that a script never
// waits near its store's read time-out (it would be run for nobody) and queries keep workers of
// their own; past it a script is refused with the time after which it should come back, and a
// chain bigger than the server waits at the stores.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace trial {

class ScriptAdmission {
  public:
    using Clock = std::chrono::steady_clock;

    // `begunHold`: for that long after a store's script was committed, the store's next script
    // is let in before new stores (enterBegun), so that a day begun is finished; 0: never.
    // `line`: how many scripts may wait for a place at once, each for at most `lineWait`; 0 or
    // no time: none waits.
    explicit ScriptAdmission(int limit, std::chrono::milliseconds begunHold = {}, int line = 0,
                             std::chrono::milliseconds lineWait = {});
    ScriptAdmission(const ScriptAdmission&) = delete;
    ScriptAdmission& operator=(const ScriptAdmission&) = delete;

    // A script's place while it is read and run; given back, and its time kept, when it ends.
    class Ticket {
      public:
        Ticket(ScriptAdmission& admission, Clock::time_point started)
            : admission_(&admission), started_(started) {}
        Ticket(Ticket&& other) noexcept
            : admission_(std::exchange(other.admission_, nullptr)), started_(other.started_) {}
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            if (admission_ != nullptr) admission_->leave(started_, Clock::now());
        }

      private:
        ScriptAdmission* admission_;
        Clock::time_point started_;
    };

    // A place when one is free.
    bool enter(Clock::time_point now);
    // A place when one is free, or once one frees while this script waits in the line (first
    // come, first served): the time it was taken, the ticket's. None when the line is full, its
    // wait ran out or `stop` says so (asked once a second); then refuse() tells the time to
    // come back. `queued` is told how many wait in the line, this one included, as it joins.
    std::optional<Clock::time_point> enterOrWait(const std::function<bool()>& stop,
                                                 const std::function<void(int)>& queued = {});
    void leave(Clock::time_point started, Clock::time_point now);
    // For a script refused now: whole seconds until it should come back, at least 1. The
    // soonest a place frees is the recent scripts' mean time less the longest a running one
    // has run; the scripts already told to come back before then go first, a round of the
    // limit at a time; with a line, the time until the line has room for it, a place freeing
    // every mean time / limit.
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
    int waiting() const;

  private:
    // With the mutex held.
    bool takeFreePlace(Clock::time_point now);

    static constexpr std::size_t kRecent = 16;
    static constexpr int kLongestWait = 1800;

    const int limit_;
    const std::chrono::milliseconds begunHold_;
    const int lineLength_;
    const std::chrono::milliseconds lineWait_;
    mutable std::mutex mutex_;
    // A script in the line. A place that frees is handed to the first one under the mutex and
    // only it is woken: hundreds wait at a chain's closing.
    struct Waiter {
        std::condition_variable handed;
        std::optional<Clock::time_point> started;
    };
    std::deque<Waiter*> waiting_;                     // the first first
    std::map<std::string, Clock::time_point> begun_;  // until when
    std::multiset<Clock::time_point> running_;
    std::deque<Clock::duration> recent_;
    std::deque<Clock::time_point> comingBack_;  // when the refused ones were told to come back
};

}  // namespace trial
