#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/program_lock.h"

namespace platform {
namespace {

TEST(ProgramLock, ASecondHolderWaitsForTheFirst) {
    std::atomic<bool> secondHolds{false};
    std::thread second;
    {
        const ProgramLock first;
        second = std::thread([&] {
            const ProgramLock lock;
            secondHolds = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(secondHolds) << "two holders at once";
    }
    second.join();
    EXPECT_TRUE(secondHolds);
}

}  // namespace
}  // namespace platform
