// A loopback HTTP peer for tests: it records every request exactly as received and answers
// with the raw bytes the test chose, one connection after another.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace du::test {

class RecordingServer {
  public:
    // The reply bytes for one request. An empty reply closes the connection without answering.
    using Responder = std::function<std::string(const std::string& rawRequest)>;

    struct Options {
        int port = 0;  // 0: a free port
        // Before answering: long enough, and the client's read times out.
        std::chrono::milliseconds delayBeforeReply{0};
        // After answering, before closing: a reply shorter than its Content-Length then
        // stalls instead of ending.
        std::chrono::milliseconds holdOpenAfterReply{0};
    };

    // Connection n gets replies[n]; connections past the list are closed without an answer.
    explicit RecordingServer(std::vector<std::string> replies);
    RecordingServer(std::vector<std::string> replies, Options options);
    explicit RecordingServer(Responder responder);
    RecordingServer(Responder responder, Options options);
    // Cuts every wait short, closes the sockets and joins the thread.
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `target`.
    std::string url(const std::string& target) const;
    // Every request so far, one per connection, as received.
    std::vector<std::string> requests() const;

  private:
    void serve();
    void handle(int client);
    // Waits up to `duration`; false when the server is stopping.
    bool pause(std::chrono::milliseconds duration);

    Responder responder_;
    Options options_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A loopback port that is bound but not listening: a connection to it is refused, and no
// other program can take the port while the object lives.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

  private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace du::test
