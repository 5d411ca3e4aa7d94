// The program killed (SIGKILL) at the moments of a night where a store can lose or double its
// sales, and the trial server stopped in the middle of a script: each time the program is run
// again at once, and the night must then be on the server whole, every bill exactly once and
// marked at the store, and the program must close by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "tests/faults/store_day.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kArgs = {"B1", kFaultDay, "0"};

bool logHas(StoreFixture& store, const std::string& text) {
    return store.serverLog().find(text) != std::string::npos;
}

// Waits until the trial server's log holds `text`; false when the program ended first.
bool waitForServerLog(StoreFixture& store, Process& program, const std::string& text) {
    return program.waitForOutput(
        [&](const std::string&, const std::string&) { return logHas(store, text); }, 60s);
}

// Runs the program to its end at once and expects the night whole.
void expectRerunCompletes(StoreFixture& store, const std::string& point) {
    const ProcessResult again = store.run(kArgs);
    EXPECT_EQ(again.status.describe(), "exit 0") << point << ": " << again.err << store.serverLog();
    EXPECT_EQ(again.err, "") << point;
    SCOPED_TRACE(point);
    expectNightArrivedWhole(store);
}

// All pending bills are on the server, and none is marked.
void billsStoredNoneMarked(StoreFixture& store) {
    const int pending = unmarkedBills(store);
    EXPECT_GT(pending, 0);
    EXPECT_EQ(store.serverRows("select count(*) from SAL_MASTER"),
              store.localRows("select count(*) from SAL_MASTER"));
    EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'W'"),
              std::vector<std::string>{std::to_string(pending)});
}

TEST(KillPoints, AKilledProgramRunAgainAtOnceLeavesTheNightWholeOnTheServer) {
    const struct {
        const char* point;
        std::vector<std::string> faults;  // of the trial server, to hold the night there
        std::string reached;              // the server's log line that says it is there
        std::string serverAfterwards;     // a line the server's log must hold in the end
        std::function<void(StoreFixture&)> atTheKill;  // what must hold before the rerun
    } cases[] = {
        {"(a) while the bills' script is on its way",
         {"--fault", "delay:5000@script#1"},
         "fault delay:5000 on sql_scripts.php #1: holding",
         "rolled back: the client has gone before the reply",
         [](StoreFixture& store) { EXPECT_GT(unmarkedBills(store), 0); }},
        {"(b) the bills stored on the server, not yet marked at the store",
         {"--fault", "delay-reply:3000@script#1"},
         "fault delay-reply:3000 on sql_scripts.php #1: holding",
         "",
         billsStoredNoneMarked},
        {"(b2) the reply taken, the server asked for the bills",
         {"--fault", "delay:1500@query#2"},
         "fault delay:1500 on index.php #2: holding",
         "",
         billsStoredNoneMarked},
        {"(b3) the server asked for the bills' lines, nothing marked yet",
         {"--fault", "delay:1500@query#3"},
         "fault delay:1500 on index.php #3: holding",
         "",
         billsStoredNoneMarked},
        {"(c) while the server runs pair 1's script",
         {"--fault", "delay:1500@script#2"},
         "fault delay:1500 on sql_scripts.php #2: holding",
         "rolled back: the client has gone before the reply",
         [](StoreFixture& store) { EXPECT_EQ(unmarkedBills(store), 0); }},
        {"(d) during the count queries",
         {"--fault", "delay:1500@query#5"},
         "fault delay:1500 on index.php #5: holding",
         "",
         [](StoreFixture& store) { EXPECT_EQ(unmarkedBills(store), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        StoreFixture store;
        fillStoreNight(store);
        store.startServer(c.faults);
        auto program = store.start(kArgs);
        ASSERT_TRUE(waitForServerLog(store, *program, c.reached))
            << program->stderrText() << store.serverLog();
        program->kill();
        ASSERT_EQ(program->wait(10s)->describe(), "signal 9");
        c.atTheKill(store);
        expectRerunCompletes(store, c.point);
        if (!c.serverAfterwards.empty()) {
            EXPECT_TRUE(logHas(store, c.serverAfterwards)) << store.serverLog();
        }
        EXPECT_FALSE(logHas(store, "failed")) << store.serverLog();
    }
}

// The server goes away while it holds a script: stopped (it rolls the script back and says so)
// or killed (the database drops the open transaction). The program ends its cycle with the
// pair's failure; started again once the server is back on its port, it completes the night.
TEST(KillPoints, TheServerStoppedInTheMiddleOfAScriptAndStartedAgain) {
    const struct {
        const char* how;
        bool kill;
        std::string serverSays;
    } cases[] = {
        {"stopped", false, "rolled back: the server is stopping"},
        {"killed", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        StoreFixture store;
        fillStoreNight(store);
        store.startServer({"--fault", "delay:5000@script#2"});
        const int port = store.serverPort();
        auto program = store.start(kArgs);
        ASSERT_TRUE(
            waitForServerLog(store, *program, "fault delay:5000 on sql_scripts.php #2: holding"))
            << program->stderrText() << store.serverLog();
        if (c.kill) {
            store.killServer();
        } else {
            store.stopServer();
            EXPECT_TRUE(logHas(store, c.serverSays)) << store.serverLog();
        }
        const auto ended = program->wait(30s);
        ASSERT_TRUE(ended.has_value()) << "the program must end its cycle";
        EXPECT_EQ(ended->describe(), "exit 1");
        EXPECT_NE(program->stderrText().find("Message: 銷售上傳失敗..!\n"), std::string::npos)
            << program->stderrText();
        EXPECT_EQ(unmarkedBills(store), 0) << "the bills went before the server went";

        store.startServer({}, port);
        ASSERT_EQ(store.serverPort(), port);
        expectRerunCompletes(store, c.how);
    }
}

// The trial server's rehearsal faults as a store meets them: the bills stored but the answer
// lost leaves them unmarked, and the next run sends them again without doubling them; a
// status instead of an answer ends the cycle with that status line.
TEST(KillPoints, RehearsedFaultsOfTheTrialServer) {
    {
        StoreFixture store;
        fillStoreNight(store, 30, 10);
        store.startServer({"--fault", "drop-after-commit@script#1"});
        const ProcessResult first = store.run(kArgs);
        EXPECT_EQ(first.status.describe(), "exit 3") << first.err;
        EXPECT_EQ(first.err.rfind("Message: Connection problem! \nBills pending: ", 0), 0u)
            << first.err;
        EXPECT_GT(unmarkedBills(store), 0) << "no answer, no mark";
        EXPECT_EQ(store.serverRows("select count(*) from SAL_MASTER"),
                  store.localRows("select count(*) from SAL_MASTER"));
        expectRerunCompletes(store, "after drop-after-commit");
    }
    {
        StoreFixture store;
        store.startServer({"--fault", "status:503@query#1"});
        const ProcessResult result = store.run(kArgs);
        EXPECT_EQ(result.status.describe(), "exit 1");
        const std::string tail = "錯誤的連線: HTTP/1.1 503 Service Unavailable\n";
        EXPECT_NE(result.err.find(tail), std::string::npos) << result.err;
        EXPECT_TRUE(logHas(store, "fault status:503 on index.php #1")) << store.serverLog();
    }
}

// A closed terminal (SIGHUP) stops a headless run the way SIGTERM and Ctrl-C do: the running
// cycle finishes, so the bills it sent are marked, and the status names the signal.
TEST(KillPoints, HangUpLetsTheRunningCycleFinishLikeTerminate) {
    const struct {
        int signal;
        const char* exit;
    } cases[] = {{SIGHUP, "exit 129"}, {SIGTERM, "exit 143"}, {SIGINT, "exit 130"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        StoreFixture store;
        fillStoreNight(store, 30, 10);
        store.startServer({"--fault", "delay:700@script#1"});
        auto program = store.start(kArgs);
        ASSERT_TRUE(
            waitForServerLog(store, *program, "fault delay:700 on sql_scripts.php #1: holding"));
        ::kill(program->pid(), c.signal);
        const auto ended = program->wait(30s);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->describe(), c.exit) << program->stderrText();
        EXPECT_EQ(program->stderrText(), "");
        // The cycle ran to its end: the bills and the day are there, the bills marked.
        expectNightArrivedWhole(store);
    }
}

}  // namespace
}  // namespace du::test
