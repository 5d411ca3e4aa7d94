#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace du::test {

namespace {

constexpr int kPollSliceMs = 20;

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

void failSystem(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::pair<int, int> bindLoopback(int port) {
    // Not inherited: a program that the test starts meanwhile would keep the port listening
    // after the test closed it, and its connections would wait on nobody.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) failSystem("socket");
    const auto fail = [fd](const std::string& what) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        failSystem(what);
    };
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("bind 127.0.0.1:" + std::to_string(port));
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    return {fd, ntohs(address.sin_port)};
}

std::pair<int, int> listenLoopback(int port) {
    const auto [fd, bound] = bindLoopback(port);
    if (::listen(fd, 16) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        failSystem("listen on 127.0.0.1");
    }
    return {fd, bound};
}

bool waitForSocket(int fd, short events, const std::atomic<bool>& stopping) {
    while (!stopping) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, kPollSliceMs);
        if (ready > 0) return (entry.revents & (POLLERR | POLLNVAL)) == 0 || events == POLLIN;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

std::string readHttpRequest(int fd, const std::atomic<bool>& stopping) {
    std::string data;
    std::size_t expected = std::string::npos;
    char chunk[16384];
    while (expected == std::string::npos || data.size() < expected) {
        if (!waitForSocket(fd, POLLIN, stopping)) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
        const auto headEnd = data.find("\r\n\r\n");
        if (expected == std::string::npos && headEnd != std::string::npos)
            expected = headEnd + 4 + contentLength(data.substr(0, headEnd + 2));
    }
    return data;
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) failSystem("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        failSystem("connect to 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

std::string roundTrip(int port, const std::string& request, const std::atomic<bool>& stopping) {
    const int fd = connectLoopback(port);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failSystem("send to 127.0.0.1:" + std::to_string(port));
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

std::string roundTrip(int port, const std::string& request) {
    const std::atomic<bool> never{false};
    return roundTrip(port, request, never);
}

}  // namespace du::test
