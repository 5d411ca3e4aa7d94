// Clients that hold the trial server's connections, more of them than it has workers,
// connecting again whenever it closes one: sending their request heads a line at a time, or
// their bodies a byte at a time. A store's night goes through beside them, whole.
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

// Keeps `count` connections to the port busy with one endless request: its head a header
// line every so often, or its whole head and then its body a byte every so often. A
// connection the server closes is made again.
class SlowClients {
  public:
    enum class Trickled { Head, Body };
    SlowClients(int port, int count, Trickled trickled = Trickled::Head)
        : port_(port), fds_(count, -1), trickled_(trickled) {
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
        // The body: a multipart form whose first field never ends.
        const std::string head =
            trickled_ == Trickled::Head
                ? "POST /Vumo/ado/index.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                : "POST /Vumo/ado/index.php HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                  "multipart/form-data; boundary=b\r\nContent-Length: 1000000\r\n\r\n"
                  "--b\r\nContent-Disposition: form-data; name=\"sql\"\r\n\r\n";
        const std::string line = trickled_ == Trickled::Head ? "X-Slow: 1\r\n" : "x";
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
    const Trickled trickled_;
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

// Bodies that come a byte every 200 ms, as many as the server has workers (the default on a
// machine of up to 8 cores, named: a bigger machine's default is larger): with no bound but
// the time between two bytes they would hold every worker while the store's requests wait past
// its read time-out. The store's night goes through within it.
TEST(SlowClients, AStoresNightGoesWholeBesideTricklingBodiesOnEveryWorker) {
    StoreFixture store;
    fillStoreNight(store, 60, 10);
    store.startServer({"--workers", "64"});
    SlowClients slow(store.serverPort(), 64, SlowClients::Trickled::Body);
    std::this_thread::sleep_for(300ms);

    const ProcessResult result =
        store.run({"B1", kFaultDay, "0"}, {"DATAUPLOAD_READ_TIMEOUT_MS=30000"}, 300s);
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err << store.serverLog();
    expectNightArrivedWhole(store);
    EXPECT_GE(slow.closed(), 64) << store.serverLog();
    EXPECT_NE(store.serverLog().find("its body came slower than 1024 bytes/s"), std::string::npos)
        << store.serverLog();
}

}  // namespace
}  // namespace du::test
