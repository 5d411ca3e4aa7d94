#include "tests/support/recording_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "tests/support/loopback.h"

namespace du::test {
namespace {

// Owns one socket descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

RecordingServer::RecordingServer(std::vector<std::string> replies)
    : RecordingServer(std::move(replies), Options{}) {}

RecordingServer::RecordingServer(std::vector<std::string> replies, Options options)
    : RecordingServer(
          [replies = std::move(replies), next = std::size_t{0}](const std::string&) mutable {
              return next < replies.size() ? replies[next++] : std::string();
          },
          options) {}

RecordingServer::RecordingServer(Responder responder)
    : RecordingServer(std::move(responder), Options{}) {}

RecordingServer::RecordingServer(Responder responder, Options options)
    : responder_(std::move(responder)), options_(options) {
    std::tie(listener_, port_) = listenLoopback(options_.port);
    thread_ = std::thread([this] { serve(); });
}

RecordingServer::~RecordingServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(listener_);
}

std::string RecordingServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<std::string> RecordingServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingServer::serve() {
    while (waitForSocket(listener_, POLLIN, stopping_)) {
        Fd client(::accept(listener_, nullptr, nullptr));
        if (client.get() < 0) continue;
        try {
            handle(client.get());
        } catch (const std::exception&) {
            // A responder that throws leaves the client without an answer, not the test dead.
        }
    }
}

void RecordingServer::handle(int client) {
    const std::string request = readHttpRequest(client, stopping_);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const std::string reply = responder_(request);
    if (!pause(options_.delayBeforeReply)) return;
    for (std::size_t sent = 0; sent < reply.size();) {
        if (!waitForSocket(client, POLLOUT, stopping_)) return;
        const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) return;  // the client gave up
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    pause(options_.holdOpenAfterReply);
}

bool RecordingServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

RefusingPort::RefusingPort() { std::tie(socket_, port_) = bindLoopback(0); }

RefusingPort::~RefusingPort() { ::close(socket_); }

}  // namespace du::test
