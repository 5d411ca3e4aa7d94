#include "trial/connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "trial/connection_watch.h"

namespace trial {

namespace {

// What the client still sends after a refusal is read past for this long before the connection
// closes.
constexpr auto kLingerAfterRefusal = std::chrono::seconds(2);

std::string numericHost(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
    return text;
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// Set on a worker when its reply leaves the request's body unread.
thread_local bool bodyLeftUnread = false;

void readPastAndEnd(int fd) {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + kLingerAfterRefusal;
    char buffer[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) break;
        if (recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::shutdown(fd, SHUT_RD);
}

}  // namespace

int connectionOf(const httplib::Request& request) {
    const int fd = ConnectionWatch::currentSocket();
    return fd >= 0 ? fd : connectionByEnds(request);
}

int connectionByEnds(const httplib::Request& request) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        if (portOf(local) == request.local_port && portOf(peer) == request.remote_port &&
            numericHost(peer) == request.remote_addr) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool clientGone(int fd) {
    if (fd < 0) return false;
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&entry, 1, 0) <= 0) return false;
    if ((entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void leaveBodyUnread(const httplib::Request& request, httplib::Response& response) {
    bodyLeftUnread = true;
    if (request.version == "HTTP/1.1" && request.get_header_value("Connection") != "close")
        response.set_header("Connection", "close");
}

void followRequests(httplib::Server& server) {
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        ConnectionWatch::headRead();
        bodyLeftUnread = false;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response&) {
        ConnectionWatch::answered();
        if (!bodyLeftUnread) return;
        bodyLeftUnread = false;
        readPastAndEnd(connectionOf(request));
    });
}

}  // namespace trial
