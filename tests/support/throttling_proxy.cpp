#include "tests/support/throttling_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "tests/support/loopback.h"

namespace du::test {

namespace {

// A slice of the rate every tick: a steady trickle, not bursts.
constexpr std::chrono::milliseconds kTick{20};

}  // namespace

ThrottlingProxy::ThrottlingProxy(int serverPort, std::uint64_t bytesPerSecond)
    : serverPort_(serverPort), rate_(bytesPerSecond) {
    std::tie(listener_, port_) = listenLoopback(0);
    acceptor_ = std::thread([this] { accept(); });
}

ThrottlingProxy::~ThrottlingProxy() {
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> relays;
    {
        std::lock_guard lock(mutex_);
        relays.swap(relays_);
    }
    for (std::thread& relay : relays) relay.join();
    ::close(listener_);
}

bool ThrottlingProxy::waitUntilPassed(const std::string& endpoint, int nth, std::uint64_t bytes,
                                      std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return passed_.wait_for(lock, timeout, [&] {
        int seen = 0;
        for (const auto& [line, passed] : requests_) {
            if (line.find(endpoint) == std::string::npos || ++seen < nth) continue;
            return passed >= bytes;
        }
        return false;
    });
}

void ThrottlingProxy::accept() {
    while (waitForSocket(listener_, POLLIN, stopping_)) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

void ThrottlingProxy::relay(int client) {
    int server = -1;
    try {
        server = connectLoopback(serverPort_);
    } catch (const std::exception&) {
        ::close(client);
        return;
    }
    std::size_t index;
    {
        std::lock_guard lock(mutex_);
        index = requests_.size();
        requests_.emplace_back("", 0);
    }
    std::string head;  // the first bytes, until the request line is whole
    const std::size_t perTick = std::max<std::size_t>(1, rate_ * kTick.count() / 1000);
    std::vector<char> buffer(std::max<std::size_t>(perTick, 65536));
    auto next = std::chrono::steady_clock::now();
    bool open = true;
    while (open && !stopping_) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            next - std::chrono::steady_clock::now());
        // The client is read only when its next slice is due.
        pollfd fds[2] = {{client, static_cast<short>(wait.count() <= 0 ? POLLIN : 0), 0},
                         {server, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait.count(), 0, 20))) < 0) break;
        if (fds[1].revents != 0) {
            // The server's answer, or its end, goes to the client at once.
            const ssize_t got = ::recv(server, buffer.data(), buffer.size(), 0);
            if (got <= 0 ||
                ::send(client, buffer.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL) != got)
                open = false;
        }
        if (open && fds[0].revents != 0 && std::chrono::steady_clock::now() >= next) {
            const ssize_t got = ::recv(client, buffer.data(), perTick, 0);
            if (got <= 0) {
                ::shutdown(server, SHUT_WR);  // the request is all there; the answer may follow
                fds[0].fd = -1;
            } else if (::send(server, buffer.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL) !=
                       got) {
                open = false;
            } else {
                std::lock_guard lock(mutex_);
                auto& request = requests_[index];
                if (head.size() < 512) head.append(buffer.data(), static_cast<std::size_t>(got));
                request.first = head.substr(0, head.find("\r\n"));
                request.second += static_cast<std::uint64_t>(got);
                passed_.notify_all();
            }
            next = std::chrono::steady_clock::now() + kTick;
        }
        if (fds[0].fd < 0) {
            // The client said all: only the answer is waited for.
            const ssize_t got = ::recv(server, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            ::send(client, buffer.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL);
        }
    }
    // A client still sending meets a reset: its write breaks as the server's end would make it.
    ::close(server);
    ::close(client);
}

}  // namespace du::test
