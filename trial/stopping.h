// How the trial server stops: on SIGTERM or SIGINT it takes no more requests, held faults end,
// and scripts not yet committed roll back.
#pragma once

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace trial {

// Whether the server has been told to stop.
bool stopping();

// Waits `ms`, or until the server is told to stop (a fault that holds a request).
void pause(int ms);

// Blocks SIGTERM and SIGINT in every thread (so create it before any thread), and stops the
// server from a thread of its own when one arrives.
class StopOnSignal {
  public:
    StopOnSignal();
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    void watch(httplib::Server& server);
    // Before the server goes. When the server ended by itself, the waiter still waits: wake
    // it to join it.
    void join();

  private:
    sigset_t signals_;
    std::atomic<bool> leaving_{false};
    std::thread waiter_;
};

}  // namespace trial
