// A loopback HTTP peer for tests: it records every request exactly as received and answers
// with the raw bytes the test chose, one connection after another (the well-behaved case of
// HostileServer).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/hostile_server.h"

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
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return server_.port(); }
    // "http://127.0.0.1:<port>" followed by `target`.
    std::string url(const std::string& target) const;
    // Every request so far, one per connection, as received.
    std::vector<std::string> requests() const;

  private:
    void answer(HostileServer::Peer& peer);

    Responder responder_;
    Options options_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    // Last: it serves until it goes, before the members its behaviour uses.
    HostileServer server_;
};

// Whether a request recorded by the server went to the query endpoint (index.php), not to the
// script endpoint.
bool isQueryRequest(const std::string& rawRequest);

// A whole 200 reply with `body`, its Content-Length, and `extraHeaders` (each ending in CR LF).
std::string okReply(const std::string& body, const std::string& extraHeaders = "");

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
