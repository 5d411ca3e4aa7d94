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

namespace du::test {
namespace {

constexpr int kPollSliceMs = 20;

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
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

[[noreturn]] void failSystem(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A TCP socket bound to 127.0.0.1:port (0: a free port); returns the socket and its port.
std::pair<int, int> bindLoopback(int port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (fd.get() < 0) failSystem("socket");
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        failSystem("bind 127.0.0.1:" + std::to_string(port));
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        failSystem("getsockname");
    return {fd.release(), ntohs(address.sin_port)};
}

std::size_t contentLength(const std::string& head) {
    static const std::string kName = "\r\ncontent-length:";
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find(kName);
    if (at == std::string::npos) return 0;
    try {
        return std::stoul(head.substr(at + kName.size()));
    } catch (const std::exception&) {
        return 0;
    }
}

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
    auto [fd, port] = bindLoopback(options_.port);
    Fd listener(fd);
    if (::listen(listener.get(), 16) != 0) failSystem("listen");
    port_ = port;
    listener_ = listener.release();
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
    while (waitFor(listener_, POLLIN)) {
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
    const std::string request = readRequest(client);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const std::string reply = responder_(request);
    if (!pause(options_.delayBeforeReply)) return;
    for (std::size_t sent = 0; sent < reply.size();) {
        if (!waitFor(client, POLLOUT)) return;
        const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) return;  // the client gave up
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    pause(options_.holdOpenAfterReply);
}

// The head up to its blank line, then Content-Length bytes of body, or less when the client
// closes first.
std::string RecordingServer::readRequest(int client) {
    std::string data;
    std::size_t expected = std::string::npos;
    char chunk[16384];
    while (expected == std::string::npos || data.size() < expected) {
        if (!waitFor(client, POLLIN)) break;
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
        const auto headEnd = data.find("\r\n\r\n");
        if (expected == std::string::npos && headEnd != std::string::npos)
            expected = headEnd + 4 + contentLength(data.substr(0, headEnd + 2));
    }
    return data;
}

bool RecordingServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

bool RecordingServer::waitFor(int fd, short events) {
    while (!stopping_) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, kPollSliceMs);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

RefusingPort::RefusingPort() { std::tie(socket_, port_) = bindLoopback(0); }

RefusingPort::~RefusingPort() { ::close(socket_); }

}  // namespace du::test
