#include "tests/support/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace du::test {
namespace {

constexpr int kPollSliceMs = 20;

[[noreturn]] void failSystem(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The request's head, and its body when a Content-Length announces one; less when the client
// stops sending.
std::string readRequest(int fd, const std::function<bool()>& keepWaiting) {
    std::string data;
    std::size_t expected = std::string::npos;
    char chunk[16384];
    while (expected == std::string::npos || data.size() < expected) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kPollSliceMs);
        if (ready == 0) {
            if (!keepWaiting()) break;
            continue;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
        const auto headEnd = data.find("\r\n\r\n");
        if (expected == std::string::npos && headEnd != std::string::npos) {
            std::size_t length = 0;
            std::string head = data.substr(0, headEnd + 2);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto at = head.find("\r\ncontent-length:");
            if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
            expected = headEnd + 4 + length;
        }
    }
    return data;
}

}  // namespace

bool HostileServer::Peer::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!server_.waitFor(fd_, POLLOUT)) return false;
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool HostileServer::Peer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(server_.mutex_);
    return !server_.wake_.wait_for(lock, duration, [this] { return server_.stopping_.load(); });
}

void HostileServer::Peer::reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
}

HostileServer::HostileServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) failSystem("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listener_, 16) != 0) {
        ::close(listener_);
        failSystem("listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HostileServer::~HostileServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(listener_);
}

void HostileServer::serve() {
    while (waitFor(listener_, POLLIN)) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        ++connections_;
        Peer peer(*this, fd);
        peer.request_ = readRequest(fd, [this] { return !stopping_.load(); });
        try {
            behaviour_(peer);
        } catch (const std::exception&) {
            // A behaviour that throws leaves the client without more bytes, not the test dead.
        }
        if (peer.fd_ >= 0) ::close(peer.fd_);
    }
}

bool HostileServer::waitFor(int fd, short events) {
    while (!stopping_) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, kPollSliceMs);
        if (ready > 0) return (entry.revents & (POLLERR | POLLNVAL)) == 0 || events == POLLIN;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

}  // namespace du::test
