/*
 * Keeps the start times of running scripts under one mutex and turns the durations of ended ones
 * into a wait for those refused. The time given to enter must come back unchanged in leave, which
 * frees that place and feeds the mean refuse works from. enter and refuse lock separately, so a
 * place may free between them.
 */
#include "trial/admission.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace trial {

// At least 1, since refuse divides by it.
ScriptAdmission::ScriptAdmission(int limit) : limit_(std::max(limit, 1)) {}

bool ScriptAdmission::enter(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (static_cast<int>(running_.size()) >= limit_) return false;
    running_.insert(now);
    return true;
}

void ScriptAdmission::leave(Clock::time_point started, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const auto found = running_.find(started);
    // Erasing by iterator frees one place; erasing by value would free every script with the same
    // start.
    if (found != running_.end()) running_.erase(found);
    recent_.push_back(now - started);
    if (recent_.size() > kRecent) recent_.pop_front();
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
    // With limit 2, five waiting, mean 10 s and longest 4 s: 6 + 2 * 10 = 26 s.
    const auto rounds = static_cast<double>(comingBack_.size() / static_cast<std::size_t>(limit_));
    const double wait = firstFree + rounds * mean;
    // Clamped before the cast, so a huge wait cannot overflow int.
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

}  // namespace trial
