#include "trial/body_memory.h"

#include <algorithm>

namespace trial {

BodyMemory::Share::~Share() {
    const std::lock_guard lock(memory_.mutex_);
    memory_.held_ -= taken_;
}

bool BodyMemory::Share::take(std::size_t bytes) {
    const std::lock_guard lock(memory_.mutex_);
    if (bytes > memory_.limit_ - memory_.held_) return false;
    memory_.held_ += bytes;
    taken_ += bytes;
    return true;
}

void BodyMemory::Share::giveBack(std::size_t bytes) {
    const std::lock_guard lock(memory_.mutex_);
    bytes = std::min(bytes, taken_);
    memory_.held_ -= bytes;
    taken_ -= bytes;
}

}  // namespace trial
