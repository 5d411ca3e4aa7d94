/*
 * Counts running scripts against a limit, with one mutex guarding the shared state. A new script
 * tries for a place, may queue for one, or is refused with a delay; leaving removes its start time
 * from the running set, records its duration and hands freed places to the queue. Those durations
 * feed the delay given to later refusals. Stores with a recent commit have a separate, expiring
 * entry that lets one script past the limit.
 */
#include "trial/admission.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace trial {

// The limit is at least 1 because refuse() divides by it. Without a positive wait time the line
// length becomes 0, so enterOrWait() never queues.
ScriptAdmission::ScriptAdmission(int limit, std::chrono::milliseconds begunHold, int line,
                                 std::chrono::milliseconds lineWait)
    : limit_(std::max(limit, 1)),
      begunHold_(begunHold),
      lineLength_(lineWait.count() > 0 ? std::max(line, 0) : 0),
      lineWait_(lineWait) {}

void ScriptAdmission::finished(const std::string& store, Clock::time_point now) {
    if (begunHold_.count() <= 0) return;
    const std::lock_guard lock(mutex_);
    // A further commit overwrites the entry, so the hold starts again from the latest one.
    begun_[store] = now + begunHold_;
}

bool ScriptAdmission::anyBegun(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    std::erase_if(begun_, [&](const auto& entry) { return entry.second <= now; });
    return !begun_.empty();
}

bool ScriptAdmission::enterBegun(const std::string& store, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const auto found = begun_.find(store);
    if (found == begun_.end() || found->second <= now) return false;
    // With a limit of 4 up to 6 may run, with a limit of 1 up to 2. A store turned away here keeps
    // its turn, as the entry is erased only afterwards.
    if (static_cast<int>(running_.size()) >= limit_ + std::max(limit_ / 2, 1)) return false;
    begun_.erase(found);
    running_.insert(now);
    return true;
}

void ScriptAdmission::identified(const std::string& store) {
    const std::lock_guard lock(mutex_);
    begun_.erase(store);
}

bool ScriptAdmission::takeFreePlace(Clock::time_point now) {
    // A script that has just come does not pass the ones waiting in the line.
    if (static_cast<int>(running_.size()) >= limit_ || !waiting_.empty()) return false;
    running_.insert(now);
    return true;
}

bool ScriptAdmission::enter(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    return takeFreePlace(now);
}

std::optional<ScriptAdmission::Clock::time_point> ScriptAdmission::enterOrWait(
    const std::function<bool()>& stop, const std::function<void(int)>& queued) {
    std::unique_lock lock(mutex_);
    if (const auto now = Clock::now(); takeFreePlace(now)) return now;
    if (static_cast<int>(waiting_.size()) >= lineLength_) return std::nullopt;
    Waiter me;
    waiting_.push_back(&me);
    const auto until = Clock::now() + lineWait_;
    // Runs a callback with the mutex released, so that a slow one doesn't hold up other calls. A
    // place may be handed over meanwhile, so `me.started` must be read again afterwards.
    const auto asked = [&](const std::function<bool()>& check) {
        lock.unlock();
        const bool yes = check();
        lock.lock();
        return yes;
    };
    if (queued) {
        const int inLine = static_cast<int>(waiting_.size());
        asked([&] {
            queued(inLine);
            return false;
        });
    }
    // Whether its store is still there is asked once a second.
    while (!me.started && Clock::now() < until) {
        me.handed.wait_until(lock, std::min(until, Clock::now() + std::chrono::seconds(1)));
        if (!me.started && asked(stop)) break;
    }
    // The line holds a pointer to this stack object, so it must be taken out before returning;
    // leave() has already removed it if a place was handed over.
    if (!me.started) std::erase(waiting_, &me);
    return me.started;
}

void ScriptAdmission::leave(Clock::time_point started, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const auto found = running_.find(started);
    // Erasing by iterator removes one entry, even when several scripts share a start time.
    if (found != running_.end()) running_.erase(found);
    recent_.push_back(now - started);
    if (recent_.size() > kRecent) recent_.pop_front();
    // After places past the limit were given, nothing is handed on until the count drops below it:
    // with a limit of 4 and 6 running, the third to leave frees the first place.
    while (!waiting_.empty() && static_cast<int>(running_.size()) < limit_) {
        Waiter* first = waiting_.front();
        waiting_.pop_front();
        first->started = now;
        running_.insert(now);
        // Notified under the mutex, so the waiter can't return and destroy its condition variable
        // first.
        first->handed.notify_one();
    }
}

int ScriptAdmission::refuse(Clock::time_point now) {
    using Seconds = std::chrono::duration<double>;
    const std::lock_guard lock(mutex_);
    const double longestRunning = running_.empty() ? 0.0 : Seconds(now - *running_.begin()).count();
    // Before any script ended, the one running longest is the best guess of a script's time.
    const double mean =
        recent_.empty()
            ? std::max(longestRunning, 1.0)
            : Seconds(std::accumulate(recent_.begin(), recent_.end(), Clock::duration::zero()))
                      .count() /
                  static_cast<double>(recent_.size());
    while (!comingBack_.empty() && comingBack_.front() <= now) comingBack_.pop_front();
    const double firstFree = std::max(mean - longestRunning, 0.0);
    double wait = 0;
    if (lineLength_ > 0) {
        // Back when the line has room for it: of the scripts waiting and those told to come
        // back before it, all but a line's length have run; a place frees every mean / limit.
        const auto ahead = static_cast<double>(comingBack_.size() + waiting_.size());
        // With a limit of 4, a line of 2, 5 ahead and a mean of 8 s, this gives (5 + 1 - 2) * 8 /
        // 4 = 8 s, unless the first place frees later.
        wait = std::max(firstFree, (ahead + 1 - lineLength_) * mean / limit_);
    } else {
        // Integer division counts full rounds: 9 coming back at a limit of 4 make 2.
        const auto rounds =
            static_cast<double>(comingBack_.size() / static_cast<std::size_t>(limit_));
        wait = firstFree + rounds * mean;
    }
    const int seconds = static_cast<int>(std::clamp(std::ceil(wait), 1.0, double(kLongestWait)));
    const auto back = now + std::chrono::seconds(seconds);
    // Kept in order: a later refusal may be told an earlier time than one before it.
    comingBack_.insert(std::upper_bound(comingBack_.begin(), comingBack_.end(), back), back);
    return seconds;
}

int ScriptAdmission::running() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(running_.size());
}

int ScriptAdmission::waiting() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(waiting_.size());
}

}  // namespace trial
