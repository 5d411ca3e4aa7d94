// Clients that connect and send their request heads a line at a time, more of them than the
// trial server has workers, connecting again whenever it closes one: a store's night goes
// through beside them, whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/faults/store_day.h"
#include "tests/support/loopback.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

// Keeps `count` connections to the port busy with one endless request head, a header line
// every so often; a connection the server closes is made again.
class SlowClients {
  public:
    SlowClients(int port, int count) : port_(port), fds_(count, -1) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowClients() {
        stopping_ = true;
        thread_.join();
        for (const int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    // Connections the server closed so far.
    int closed() const { return closed_; }

  private:
    void run() {
        const std::string head = "POST /Vumo/ado/index.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        const std::string line = "X-Slow: 1\r\n";
        while (!stopping_) {
            for (int& fd : fds_) {
                if (fd >= 0) {
                    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
                    const bool ended = ::poll(&entry, 1, 0) > 0;
                    if (!ended && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0) continue;
                    ::close(fd);
                    fd = -1;
                    ++closed_;
                }
                fd = connectLoopback(port_);
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(200ms);
        }
    }

    const int port_;
    std::vector<int> fds_;
    std::atomic<int> closed_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST(SlowClients, AStoresNightGoesWholeBesideMoreSlowClientsThanWorkers) {
    StoreFixture store;
    fillStoreNight(store, 60, 10);
    store.startServer({"--workers", "4", "--head-timeout", "1"});
    SlowClients slow(store.serverPort(), 6);
    // The slow clients hold every worker before the program starts.
    std::this_thread::sleep_for(300ms);

    const ProcessResult result = store.run({"B1", kFaultDay, "0"}, {}, 120s);
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err << store.serverLog();
    expectNightArrivedWhole(store);
    // They were there all along: each was closed for its head at least once.
    EXPECT_GE(slow.closed(), 6) << store.serverLog();
}

}  // namespace
}  // namespace du::test
