// Keeps slow clients from holding the trial server's workers: a connection whose worker has
// waited longer than a bound for a request's head (the TLS handshake, the request line and
// the header lines, all together) is shut down, whatever trickle of bytes keeps it alive; so
// is one whose body, once past a grace time, has come slower on average than a minimum rate.
// The HTTP library does not hand connections to the program: the watch learns each one when
// the library queues it for a worker (as the one new socket on the listening port), and
// times its head from when a worker takes it up, not while it waits in the queue.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace trial {

class ConnectionWatch {
  public:
    using Log = std::function<void(const std::string&)>;
    // A body must come at `minBodyRate` bytes a second on average, counted from `bodyGrace`
    // after its head; 0: no bound.
    struct BodyBound {
        std::uint64_t minBodyRate = 0;
        std::chrono::milliseconds bodyGrace{0};
    };
    ConnectionWatch(std::chrono::milliseconds headLimit, BodyBound body, Log log);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // The listening port, once bound; connections are told apart from other sockets by it.
    void setPort(int port);
    // The library's task queue: `workers` threads serving connections in the order accepted.
    httplib::TaskQueue* newTaskQueue(unsigned workers);

    // On a worker, from the request handlers: its connection's request head is complete.
    static void headRead();
    // On a worker, once a reply went out: the time for the next request's head starts.
    static void answered();
    // On a worker: `bytes` more of the request's body arrived; and the body is read (or left).
    static void bodyArrived(std::size_t bytes);
    static void bodyEnded();
    // On a worker: the server stops reading the body for a while (it runs the statements read so
    // far, or waits for the store's turn) and then reads on. That time does not count against
    // the body's rate.
    static void bodyPaused();
    static void bodyResumed();
    // On a worker: its connection's socket, -1 when the watch does not know it.
    static int currentSocket();

  private:
    struct Connection {
        int fd = -1;
        ino_t inode = 0;
        // Set by its worker, looked at by the watcher.
        std::atomic<bool> awaitingHead{true};
        std::atomic<std::chrono::steady_clock::rep> since{0};
        // From the head's end until the body was read.
        std::atomic<bool> readingBody{false};
        std::atomic<std::uint64_t> bodyBytes{0};
        std::chrono::steady_clock::rep pausedAt = 0;  // its worker's own
        bool cut = false;
    };
    class Queue;
    std::shared_ptr<Connection> accepted();
    void begin(const std::shared_ptr<Connection>& connection);
    void keepRawTarget(const std::shared_ptr<Connection>& connection);
    void end(const std::shared_ptr<Connection>& connection);
    void watch();

    const std::chrono::milliseconds headLimit_;
    const BodyBound body_;
    const Log log_;
    int port_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::set<ino_t> known_;  // queued or being served
    // Sockets whose connection a relay still copies after its worker is done (keepRawTarget).
    struct Relayed {
        std::mutex mutex;
        std::set<ino_t> sockets;
    };
    const std::shared_ptr<Relayed> relayed_ = std::make_shared<Relayed>();
    std::list<std::shared_ptr<Connection>> serving_;
    std::thread watcher_;
};

}  // namespace trial
