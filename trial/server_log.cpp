#include "trial/server_log.h"

#include <iostream>
#include <mutex>

namespace trial {

namespace {

std::mutex logMutex;

}  // namespace

void logLine(const std::string& line) {
    const std::lock_guard lock(logMutex);
    std::cerr << line << std::endl;
}

}  // namespace trial
