// A central server slow to answer, under the test's control: a loopback proxy in front of the
// trial server that passes every request and its reply through byte for byte, but holds the
// reply to one chosen request until the test releases it. The server has done its work by
// then (a script is committed), and the program waits for the reply.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/support/hostile_server.h"

namespace du::test {

class HoldingProxy {
  public:
    // Holds the reply to the `nth` request (from 1) whose request line names `endpoint`
    // ("index.php", "sql_scripts.php").
    HoldingProxy(int serverPort, std::string endpoint, int nth = 1);
    // Lets a held reply go without sending it, and stops.
    ~HoldingProxy();
    HoldingProxy(const HoldingProxy&) = delete;
    HoldingProxy& operator=(const HoldingProxy&) = delete;

    int port() const { return server_.port(); }
    // Waits until the chosen reply is held; false when `timeout` passed first.
    bool waitUntilHeld(std::chrono::milliseconds timeout);
    // Sends the held reply on (or the chosen one at once, when it has not come yet).
    void release();

  private:
    void relay(HostileServer::Peer& peer);

    int serverPort_;
    std::string endpoint_;
    int nth_;
    int seen_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::atomic<bool> stopping_{false};
    HostileServer server_;  // last: its thread uses the members above
};

}  // namespace du::test
