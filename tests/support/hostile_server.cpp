#include "tests/support/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "tests/support/loopback.h"

namespace du::test {

bool HostileServer::Peer::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!waitForSocket(fd_, POLLOUT, server_.stopping_)) return false;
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

HostileServer::HostileServer(Behaviour behaviour, int port) : behaviour_(std::move(behaviour)) {
    std::tie(listener_, port_) = listenLoopback(port);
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
    while (waitForSocket(listener_, POLLIN, stopping_)) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        Peer peer(*this, fd);
        peer.request_ = readHttpRequest(fd, stopping_);
        try {
            behaviour_(peer);
        } catch (const std::exception&) {
            // A behaviour that throws leaves the client without more bytes, not the test dead.
        }
        if (peer.fd_ >= 0) ::close(peer.fd_);
    }
}

}  // namespace du::test
