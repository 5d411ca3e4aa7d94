#include "trial/connection_watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "trial/url_login.h"

namespace trial {

namespace {

struct Current {
    std::shared_ptr<void> owner;  // keeps the connection's record while its worker runs
    void* connection = nullptr;
};
thread_local Current current;

int localPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

bool connected(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
}

std::string peerOf(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    return std::string(text) + ":" + std::to_string(port);
}

std::chrono::steady_clock::rep now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

ino_t inodeOf(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) ? status.st_ino : 0;
}

}  // namespace

// Runs each queued connection on one of a fixed set of threads, first come first served, and
// tells the watch when a worker takes one up and when it is done with it.
class ConnectionWatch::Queue : public httplib::TaskQueue {
  public:
    Queue(ConnectionWatch& watch, unsigned workers) : watch_(watch), pool_(workers) {}

    void enqueue(std::function<void()> serve) override {
        // Called by the listening thread right after it accepted the connection.
        auto connection = watch_.accepted();
        pool_.enqueue([this, connection, serve = std::move(serve)] {
            if (connection) {
                watch_.begin(connection);
                watch_.keepRawTarget(connection);
            }
            serve();
            if (connection) watch_.end(connection);
        });
    }

    void shutdown() override { pool_.shutdown(); }

  private:
    ConnectionWatch& watch_;
    httplib::ThreadPool pool_;
};

namespace {

// The request line of a connection that is still to come, peeked at, not taken; "" when it is
// not complete within `limit`, longer than a buffer, or does not begin as a request line does
// (a TLS handshake).
std::string peekRequestLine(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return "";
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        if (n <= 0) return "";
        const std::string_view seen(buffer, static_cast<std::size_t>(n));
        const std::size_t method = std::min(seen.find(' '), seen.size());
        for (std::size_t i = 0; i < method; ++i)
            if (seen[i] < 'A' || seen[i] > 'Z') return "";
        if (const std::size_t end = seen.find("\r\n"); end != std::string_view::npos)
            return std::string(seen.substr(0, end + 2));
        if (seen.size() == sizeof buffer) return "";
        // More of the line is on its way.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Copies both ways between the client's socket and the library's end of a socket pair, each
// end passed on, until both directions ended (the client's a few seconds at most after the
// library's); then closes both.
void relay(int client, int library) {
    bool fromClient = true, fromLibrary = true;
    char buffer[1 << 16];
    const auto copy = [&](int from, int to, bool& open) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) {
            open = false;
            ::shutdown(to, SHUT_WR);
            return;
        }
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t m =
                ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (m <= 0) {
                open = false;
                ::shutdown(from, SHUT_RD);
                return;
            }
            sent += m;
        }
    };
    while (fromClient || fromLibrary) {
        pollfd entries[2] = {{client, static_cast<short>(fromClient ? POLLIN : 0), 0},
                             {library, static_cast<short>(fromLibrary ? POLLIN : 0), 0}};
        // Once the library is done, the client has a few seconds to read the rest and close.
        const int ready = ::poll(entries, 2, fromLibrary ? -1 : 5000);
        if (ready <= 0) break;
        if (fromClient && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            copy(client, library, fromClient);
        if (fromLibrary && (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            copy(library, client, fromLibrary);
    }
    ::close(client);
    ::close(library);
}

}  // namespace

// A plain HTTP request whose target holds a "?" or "#" after its first "?" would be refused or
// cut by the library (rawTargetLine): the library then reads the connection through a socket
// pair, under the same descriptor number, and a thread relays it with the request line
// rewritten. The watch keeps the client's own socket, to cut it and to see it close.
void ConnectionWatch::keepRawTarget(const std::shared_ptr<Connection>& connection) {
    const int fd = connection->fd;
    const std::string line = peekRequestLine(fd, headLimit_);
    const std::string rewritten = rawTargetLine(line);
    if (rewritten.empty()) return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const int client = ::dup(fd);
    std::string taken(line.size(), '\0');
    if (client < 0 ||
        ::recv(client, taken.data(), taken.size(), MSG_WAITALL) !=
            static_cast<ssize_t>(taken.size()) ||
        ::send(pair[1], rewritten.data(), rewritten.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(rewritten.size()) ||
        ::dup2(pair[0], fd) < 0) {
        // The line is gone or cannot be passed on: the connection cannot be served.
        if (client >= 0) ::close(client);
        ::close(pair[0]);
        ::close(pair[1]);
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    ::close(pair[0]);
    {
        const std::lock_guard lock(mutex_);
        connection->fd = client;
    }
    {
        const std::lock_guard lock(relayed_->mutex);
        relayed_->sockets.insert(connection->inode);
    }
    std::thread([client, library = pair[1], inode = connection->inode, relayed = relayed_] {
        relay(client, library);
        const std::lock_guard lock(relayed->mutex);
        relayed->sockets.erase(inode);
    }).detach();
}

ConnectionWatch::ConnectionWatch(std::chrono::milliseconds headLimit, BodyBound body, Log log)
    : headLimit_(headLimit), body_(body), log_(std::move(log)), watcher_([this] { watch(); }) {}

ConnectionWatch::~ConnectionWatch() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

void ConnectionWatch::setPort(int port) {
    const std::lock_guard lock(mutex_);
    port_ = port;
}

httplib::TaskQueue* ConnectionWatch::newTaskQueue(unsigned workers) {
    return new Queue(*this, workers);
}

// The one connected socket on the listening port that is neither queued nor served yet: the
// connection just accepted. None when there is not exactly one (it then has no time bound).
std::shared_ptr<ConnectionWatch::Connection> ConnectionWatch::accepted() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return nullptr;
    std::vector<std::pair<int, ino_t>> sockets;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == dirfd(dir)) continue;
        const ino_t inode = inodeOf(fd);
        if (inode != 0) sockets.emplace_back(fd, inode);
    }
    closedir(dir);

    const std::lock_guard lock(mutex_);
    const std::lock_guard relayedLock(relayed_->mutex);
    std::shared_ptr<Connection> found;
    for (const auto& [fd, inode] : sockets) {
        if (known_.count(inode) != 0 || relayed_->sockets.count(inode) != 0 ||
            localPort(fd) != port_ || !connected(fd))
            continue;
        if (found) return nullptr;
        found = std::make_shared<Connection>();
        found->fd = fd;
        found->inode = inode;
    }
    if (found) known_.insert(found->inode);
    return found;
}

void ConnectionWatch::begin(const std::shared_ptr<Connection>& connection) {
    {
        const std::lock_guard lock(mutex_);
        connection->since = now();
        serving_.push_back(connection);
    }
    current.owner = connection;
    current.connection = connection.get();
}

void ConnectionWatch::end(const std::shared_ptr<Connection>& connection) {
    current = {};
    const std::lock_guard lock(mutex_);
    serving_.remove(connection);
    known_.erase(connection->inode);
}

void ConnectionWatch::headRead() {
    if (current.connection == nullptr) return;
    auto* connection = static_cast<Connection*>(current.connection);
    connection->bodyBytes = 0;
    connection->since = now();
    connection->readingBody = true;
    connection->awaitingHead = false;
}

void ConnectionWatch::answered() {
    if (current.connection == nullptr) return;
    auto* connection = static_cast<Connection*>(current.connection);
    connection->readingBody = false;
    connection->since = now();
    connection->awaitingHead = true;
}

void ConnectionWatch::bodyArrived(std::size_t bytes) {
    if (current.connection == nullptr) return;
    static_cast<Connection*>(current.connection)->bodyBytes += bytes;
}

void ConnectionWatch::bodyEnded() {
    if (current.connection == nullptr) return;
    static_cast<Connection*>(current.connection)->readingBody = false;
}

void ConnectionWatch::bodyPaused() {
    if (current.connection == nullptr) return;
    auto* connection = static_cast<Connection*>(current.connection);
    if (!connection->readingBody) return;
    connection->pausedAt = now();
    connection->readingBody = false;
}

void ConnectionWatch::bodyResumed() {
    if (current.connection == nullptr) return;
    auto* connection = static_cast<Connection*>(current.connection);
    if (connection->pausedAt == 0) return;
    connection->since += now() - std::exchange(connection->pausedAt, 0);
    connection->readingBody = true;
}

int ConnectionWatch::currentSocket() {
    return current.connection == nullptr ? -1 : static_cast<Connection*>(current.connection)->fd;
}

void ConnectionWatch::watch() {
    // Looks often enough that a head is cut within a tenth of its bound or a quarter second.
    const auto every =
        std::clamp(headLimit_ / 10, std::chrono::milliseconds(20), std::chrono::milliseconds(250));
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, every, [this] { return stopping_; })) {
        const auto limit =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(headLimit_);
        for (const auto& connection : serving_) {
            if (connection->cut) continue;
            const auto waited = now() - connection->since;
            std::string why;
            if (connection->awaitingHead) {
                if (waited < limit.count()) continue;
                why = "no request head within " + std::to_string(headLimit_.count()) + " ms";
            } else if (connection->readingBody && body_.minBodyRate > 0) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::duration(waited))
                        .count();
                const double grace = std::chrono::duration<double>(body_.bodyGrace).count();
                const std::uint64_t bytes = connection->bodyBytes;
                if (seconds <= grace ||
                    static_cast<double>(bytes) >= (seconds - grace) * double(body_.minBodyRate))
                    continue;
                why = "its body came slower than " + std::to_string(body_.minBodyRate) +
                      " bytes/s (" + std::to_string(bytes) + " bytes in " +
                      std::to_string(static_cast<long long>(seconds)) + " s)";
            } else {
                continue;
            }
            // Its worker closes the socket a moment before the connection leaves the list: the
            // number may name another socket by then.
            if (inodeOf(connection->fd) != connection->inode) continue;
            connection->cut = true;
            log_("closing the connection of " + peerOf(connection->fd) + ": " + why);
            ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
}

}  // namespace trial
