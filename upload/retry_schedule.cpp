#include "upload/retry_schedule.h"

#include <algorithm>
#include <string>

namespace du {

RetrySchedule::RetrySchedule(RetryPolicy policy, Clock clock, Random random)
    : policy_(policy), clock_(std::move(clock)), random_(std::move(random)) {}

RetrySchedule::Decision RetrySchedule::begin() {
    const auto now = clock_();
    if (!troubled_) firstTrouble_ = now;
    troubled_ = true;
    Decision decision;
    decision.failures = failures_;
    decision.failingFor =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - firstTrouble_);
    decision.giveUp = decision.failingFor >= policy_.giveUpAfter;
    return decision;
}

RetrySchedule::Decision RetrySchedule::paced(std::chrono::milliseconds serverAskedWait) {
    using std::chrono::milliseconds;
    Decision decision = begin();
    if (decision.giveUp) return decision;
    const double draw = std::clamp(random_(), 0.0, 1.0);
    const milliseconds asked =
        std::clamp(serverAskedWait, policy_.shortestServerWait, policy_.longestServerWait);
    decision.wait = asked + milliseconds(static_cast<long long>(asked.count() * 0.1 * draw));
    decision.asServerAsked = true;
    return decision;
}

RetrySchedule::Decision RetrySchedule::failed() {
    using std::chrono::milliseconds;
    const auto now = clock_();
    if (failures_++ == 0) firstFailure_ = now;
    Decision decision = begin();
    if (decision.giveUp) return decision;
    const double draw = std::clamp(random_(), 0.0, 1.0);
    // The first wait doubled for each earlier failure in a row, up to the cap; then a draw
    // between half of it and the whole. The time paced before the first failure does not
    // raise the cap: the server was there.
    const auto failing = std::chrono::duration_cast<milliseconds>(now - firstFailure_);
    const milliseconds cap = std::min(std::max({policy_.firstWait, policy_.steadyWait,
                                                failing / std::max(policy_.failingTimeShare, 1)}),
                                      policy_.longestWait);
    milliseconds nominal = policy_.firstWait;
    for (int i = 1; i < failures_ && nominal < cap; ++i) nominal *= 2;
    nominal = std::min(nominal, cap);
    decision.wait =
        nominal / 2 + milliseconds(static_cast<long long>(nominal.count() / 2.0 * draw));
    return decision;
}

void RetrySchedule::succeeded() {
    failures_ = 0;
    troubled_ = false;
}

std::string describeDuration(std::chrono::milliseconds duration) {
    const long long seconds = (duration.count() + 999) / 1000;
    const long long h = seconds / 3600;
    const long long min = seconds / 60 % 60;
    const long long s = seconds % 60;
    if (h > 0) return std::to_string(h) + " h " + std::to_string(min) + " min";
    if (min > 0) return std::to_string(min) + " min " + std::to_string(s) + " s";
    return std::to_string(s) + " s";
}

}  // namespace du
