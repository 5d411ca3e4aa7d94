#include "tests/support/holding_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/loopback.h"

namespace du::test {
namespace {

// The server's whole reply to `request`: the trial server closes the connection after
// answering a request of HTTP/1.0, as the program's are.
std::string exchange(int port, const std::string& request, const std::atomic<bool>& stopping) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) failSystem("socket");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        failSystem("connect to 127.0.0.1:" + std::to_string(port));
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failSystem("send to the server");
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char chunk[16384];
    while (waitForSocket(fd, POLLIN, stopping)) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    return reply;
}

}  // namespace

HoldingProxy::HoldingProxy(int serverPort, std::string endpoint, int nth)
    : serverPort_(serverPort),
      endpoint_(std::move(endpoint)),
      nth_(nth),
      server_([this](HostileServer::Peer& peer) { relay(peer); }) {}

HoldingProxy::~HoldingProxy() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool HoldingProxy::waitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return held_; });
}

void HoldingProxy::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void HoldingProxy::relay(HostileServer::Peer& peer) {
    const std::string& request = peer.request();
    const std::string requestLine = request.substr(0, request.find("\r\n"));
    const std::string reply = exchange(serverPort_, request, stopping_);
    if (requestLine.find(endpoint_) != std::string::npos && ++seen_ == nth_) {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ || stopping_; });
        if (stopping_) return;
    }
    peer.send(reply);
}

}  // namespace du::test
