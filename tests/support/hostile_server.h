// A loopback peer that misbehaves on purpose: for each connection it reads the request and then
// runs the test's behaviour, which writes bytes at its own pace, waits, or cuts the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace du::test {

class HostileServer {
  public:
    // One accepted connection, its request already read.
    class Peer {
      public:
        const std::string& request() const { return request_; }
        // Writes all of `bytes`; false when the client has gone or the server is stopping.
        bool send(std::string_view bytes);
        // Waits; false when the server is stopping.
        bool pause(std::chrono::milliseconds duration);
        // Closes with a reset (RST) instead of an orderly end.
        void reset();

      private:
        friend class HostileServer;
        Peer(HostileServer& server, int fd) : server_(server), fd_(fd) {}
        HostileServer& server_;
        int fd_;
        std::string request_;
    };

    using Behaviour = std::function<void(Peer&)>;

    // Listens on `port` of 127.0.0.1 (0: a free one).
    explicit HostileServer(Behaviour behaviour, int port = 0);
    // Cuts every wait short, closes the sockets and joins the thread.
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }
    bool stopping() const { return stopping_; }

  private:
    void serve();

    Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace du::test
