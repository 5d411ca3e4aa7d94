#include "trial/connection_watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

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
            if (connection) watch_.begin(connection);
            serve();
            if (connection) watch_.end(connection);
        });
    }

    void shutdown() override { pool_.shutdown(); }

  private:
    ConnectionWatch& watch_;
    httplib::ThreadPool pool_;
};

ConnectionWatch::ConnectionWatch(std::chrono::milliseconds headLimit, Log log)
    : headLimit_(headLimit), log_(std::move(log)), watcher_([this] { watch(); }) {}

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
    std::shared_ptr<Connection> found;
    for (const auto& [fd, inode] : sockets) {
        if (known_.count(inode) != 0 || localPort(fd) != port_ || !connected(fd)) continue;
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
    connection->awaitingHead = false;
}

void ConnectionWatch::answered() {
    if (current.connection == nullptr) return;
    auto* connection = static_cast<Connection*>(current.connection);
    connection->since = now();
    connection->awaitingHead = true;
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
            if (!connection->awaitingHead || connection->cut ||
                now() - connection->since < limit.count())
                continue;
            // Its worker closes the socket a moment before the connection leaves the list: the
            // number may name another socket by then.
            if (inodeOf(connection->fd) != connection->inode) continue;
            connection->cut = true;
            log_("closing the connection of " + peerOf(connection->fd) +
                 ": no request head within " + std::to_string(headLimit_.count()) + " ms");
            ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
}

}  // namespace trial
