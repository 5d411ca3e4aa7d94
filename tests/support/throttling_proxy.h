// A slow uplink under the test's control: a loopback proxy in front of a server that passes
// what a client sends at a bounded rate, and what the server answers at once. When either side
// ends its connection the proxy ends the other, so that a client whose server gave up on its
// body sees its write break. The test can wait until a request's bytes are on their way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace du::test {

class ThrottlingProxy {
  public:
    // Passes each client's bytes at `bytesPerSecond` to 127.0.0.1:serverPort.
    ThrottlingProxy(int serverPort, std::uint64_t bytesPerSecond);
    ~ThrottlingProxy();
    ThrottlingProxy(const ThrottlingProxy&) = delete;
    ThrottlingProxy& operator=(const ThrottlingProxy&) = delete;

    int port() const { return port_; }
    // Waits until `bytes` of the `nth` request (from 1) whose request line names `endpoint`
    // have passed to the server; false when `timeout` passed first.
    bool waitUntilPassed(const std::string& endpoint, int nth, std::uint64_t bytes,
                         std::chrono::milliseconds timeout);

  private:
    void accept();
    void relay(int client);

    int serverPort_;
    std::uint64_t rate_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable passed_;
    std::vector<std::pair<std::string, std::uint64_t>> requests_;  // request line, bytes passed
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

}  // namespace du::test
