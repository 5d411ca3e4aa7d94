#include "trial/stopping.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "trial/server_log.h"

namespace trial {

namespace {

std::atomic<bool> stopped{false};
std::mutex pauseMutex;
std::condition_variable pauseWake;

void stopPauses() {
    {
        const std::lock_guard lock(pauseMutex);
        stopped = true;
    }
    pauseWake.notify_all();
}

}  // namespace

bool stopping() { return stopped; }

void pause(int ms) {
    std::unique_lock lock(pauseMutex);
    pauseWake.wait_for(lock, std::chrono::milliseconds(ms), [] { return stopped.load(); });
}

StopOnSignal::StopOnSignal() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

StopOnSignal::~StopOnSignal() { join(); }

void StopOnSignal::watch(httplib::Server& server) {
    waiter_ = std::thread([this, &server] {
        int received = 0;
        sigwait(&signals_, &received);
        if (leaving_) return;
        logLine(std::string("stopping on ") + strsignal(received));
        stopPauses();
        server.stop();
    });
}

void StopOnSignal::join() {
    if (!waiter_.joinable()) return;
    leaving_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
}

}  // namespace trial
