#include "platform/program_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// What each holder did, in the order it happened.
class Events {
  public:
    void record(const std::string& event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until `event` happened, or `timeout` passed; whether it happened.
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    std::vector<std::string> all() {
        const std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// The second holder gets the lock only after the first let it go. While the first holds it,
// a second that asks is given time to get in (a lock that excludes nothing lets it in then,
// and the order shows it); the first lets go only after that.
TEST(ProgramLock, ASecondHolderGetsItOnlyAfterTheFirstLetGo) {
    Events events;
    auto first = std::make_unique<ProgramLock>();
    events.record("first holds");
    std::thread second([&] {
        events.record("second asks");
        const ProgramLock lock;
        events.record("second holds");
    });
    EXPECT_TRUE(events.waitFor("second asks", 60s));
    events.waitFor("second holds", 2s);
    events.record("first lets go");
    first.reset();
    second.join();
    EXPECT_EQ(events.all(), (std::vector<std::string>{"first holds", "second asks", "first lets go",
                                                      "second holds"}));
}

}  // namespace
}  // namespace platform
