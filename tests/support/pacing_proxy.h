// A central server that paces its stores, for tests: a proxy in front of the trial server that
// keeps every request with the moment it came, and answers those that the test picks with
// "503 Service Unavailable", Retry-After and a reason in the body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/recording_server.h"

namespace du::test {

class PacingProxy {
  public:
    struct Arrival {
        std::chrono::steady_clock::time_point at;
        std::string request;
        bool refused = false;
        bool script() const;
        // Whether the script deletes and inserts rows of `table` ("POS_MASTER" is not
        // "POS_MASTERS").
        bool scriptOf(const std::string& table) const;
    };
    // Sees each request with the arrivals before it; true: answer it 503.
    using Refuse = std::function<bool(const Arrival&, const std::vector<Arrival>& before)>;

    PacingProxy(int serverPort, std::string retryAfter, Refuse refuse);
    ~PacingProxy();
    PacingProxy(const PacingProxy&) = delete;
    PacingProxy& operator=(const PacingProxy&) = delete;

    int port() const { return server_.port(); }
    std::vector<Arrival> arrivals() const;

  private:
    Refuse refuse_;
    std::string retryAfter_;
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::atomic<bool> stopping_{false};
    RecordingServer server_;  // last: it serves until it goes
};

// The n-th script of the run (1: the bills'), the first time it comes.
PacingProxy::Refuse refuseScriptOnce(int n);

// How many of the arrivals are scripts of `table`.
std::size_t scriptsOf(const std::vector<PacingProxy::Arrival>& arrivals, const std::string& table);

}  // namespace du::test
