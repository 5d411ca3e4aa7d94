// The program with on_failure=retry, headless, against the trial server and proxies of the
// test's own: a failure that a later cycle can mend is a line and a wait instead of a box, the
// next attempt runs a whole cycle, the server's Retry-After is obeyed, and after retry_hours of
// failures the program stops with the box it always showed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/faults/store_day.h"
#include "tests/support/loopback.h"
#include "tests/support/pacing_proxy.h"
#include "tests/support/recorded_dialogs.h"
#include "tests/support/recording_server.h"
#include "tests/support/store_fixture.h"
#include "upload/dated_upload.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kArgs = {"B1", kFaultDay, "0"};

// The gateway settings pointing at `port`, retrying, with `extraLines`.
void writeRetrySettings(StoreFixture& store, int port, const std::string& extraLines = "") {
    store.writeGatewaySettings(port, kGatewayPassword, "on_failure=retry\r\n" + extraLines);
}

std::string programLog(const StoreFixture& store) {
    return store.diagFile("DataUpload.log").value_or("");
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Waits until the program's log holds `text`; false when the program ended first.
bool waitForLog(StoreFixture& store, Process& program, const std::string& text) {
    return program.waitForOutput(
        [&](const std::string&, const std::string&) { return contains(programLog(store), text); },
        60s);
}

// The first wait short, so that a test sees several attempts in a second or two.
const std::vector<std::string> kShortWaits = {"DATAUPLOAD_RETRY_BASE_MS=200"};

// The central server is not there when the store starts: the program says so on its line and
// in its log, tries again and again, and once the server is up the night arrives and the
// program closes by itself, with no box at any time.
TEST(Retry, AServerDownAtTheFirstCycleAndUpLaterGetsTheNight) {
    StoreFixture store;
    fillStoreNight(store, 40, 12);
    auto refusing = std::make_unique<RefusingPort>();
    const int port = refusing->port();
    writeRetrySettings(store, port);
    auto program = store.start(kArgs, kShortWaits);
    ASSERT_TRUE(waitForLog(store, *program, "retry: failure 2: ")) << program->stderrText();

    refusing.reset();
    store.startServer({}, port);
    const auto status = program->wait(120s);
    ASSERT_TRUE(status.has_value()) << "the program did not close by itself";
    EXPECT_EQ(status->describe(), "exit 0") << program->stderrText();
    expectNightArrivedWhole(store);

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/Vumo/ado/index.php";
    const std::string err = program->stderrText();
    EXPECT_TRUE(contains(err, url + "錯誤的連線: ")) << err;
    EXPECT_TRUE(contains(err, "下次嘗試 ")) << err;
    EXPECT_FALSE(contains(err, "Message:")) << "no box: " << err;
    const std::string log = programLog(store);
    EXPECT_TRUE(contains(log, "httpset.ini read: server 127.0.0.1:" + std::to_string(port) +
                                  ", driver ado, user SYSDBA, password set, on failure retry "
                                  "for 12 h"))
        << log;
    EXPECT_TRUE(contains(log, "status line instead of the box: Message: " + url + "錯誤的連線: "))
        << log;
    EXPECT_TRUE(contains(log, "retry: failure 1: " + url + "錯誤的連線: ")) << log;
    EXPECT_TRUE(contains(log, "; next attempt in ")) << log;
    EXPECT_TRUE(contains(log, "retry: the cycle went through after ")) << log;
    EXPECT_FALSE(contains(log, "dialog Message")) << log;
}

// A server that sheds load paces a store: a 503 with Retry-After on any script ends the cycle,
// nothing goes before the time it asked for, and the store says the server is busy, not that
// the connection or the upload failed. What the server held already is not sent again: a 503
// on the special sales' script leaves the receipts' script sent once, and the day verifies.
TEST(Retry, A503WithRetryAfterPacesTheStoreAndTheRetryResumes) {
    const struct {
        const char* name;
        int refusedScript;  // 1: the bills', 2: the receipts', 3: the special sales'
        std::size_t receiptsScripts;
        std::size_t specialScripts;
    } cases[] = {
        {"the bills' script", 1, 1, 1},
        {"the receipts' script", 2, 2, 1},
        {"the special sales' script", 3, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture store;
        fillStoreNight(store, 40, 12);
        store.startServer();
        PacingProxy proxy(store.serverPort(), "2", refuseScriptOnce(c.refusedScript));
        writeRetrySettings(store, proxy.port());
        const ProcessResult result = store.run(kArgs, kShortWaits, 120s);

        EXPECT_EQ(result.status.describe(), "exit 0") << result.err;
        expectNightArrivedWhole(store);
        const auto arrivals = proxy.arrivals();
        const auto refused =
            std::find_if(arrivals.begin(), arrivals.end(), [](const auto& a) { return a.refused; });
        ASSERT_NE(refused, arrivals.end());
        ASSERT_NE(refused + 1, arrivals.end()) << "nothing came after the refusal";
        // A lower bound only: the server asked for 2 s, and nothing went before.
        EXPECT_GE((refused + 1)->at - refused->at, 2s);
        EXPECT_EQ(scriptsOf(arrivals, "POS_MASTER"), c.receiptsScripts);
        EXPECT_EQ(scriptsOf(arrivals, "POS_MASTERS"), c.specialScripts);

        EXPECT_EQ(result.err.rfind("下次嘗試 ", 0), 0u) << result.err;
        EXPECT_TRUE(contains(result.err, " -- 伺服器忙碌中，依伺服器要求稍後再傳\n")) << result.err;
        const std::string log = programLog(store);
        EXPECT_TRUE(
            contains(log, " ms: HTTP/1.1 503 Service Unavailable, reply: busy, come back later"))
            << log;
        EXPECT_TRUE(contains(log,
                             "retry: 伺服器忙碌中 / the server is busy: HTTP 503, "
                             "Retry-After: 2; next attempt in 2."))
            << log;
        EXPECT_TRUE(contains(log, "; failures in a row stay 0")) << log;
        for (const char* notSaid : {"retry: failure", "Connection problem!", "銷售上傳失敗"})
            EXPECT_FALSE(contains(log, notSaid)) << notSaid << "\n" << log;
        EXPECT_TRUE(contains(log, "retry: resuming")) << log;
    }
}

// A server that paced a store for a long while, then went away: the wait after the refused
// connection is that of a first failure, not of the many answers before it.
TEST(Retry, ALongRunOf503sThenARefusedConnectionWaitsAsAFirstFailure) {
    StoreFixture store;
    fillStoreNight(store, 40, 12);
    store.startServer();
    const int serverPort = store.serverPort();
    constexpr int kPacings = 8;
    auto proxy = std::make_unique<PacingProxy>(
        serverPort, "1",
        [](const PacingProxy::Arrival&, const std::vector<PacingProxy::Arrival>& before) {
            return before.size() < kPacings;
        });
    const int port = proxy->port();
    writeRetrySettings(store, port);
    // The first wait as long as the server's: a failure counted for each pacing would wait
    // minutes.
    auto program = store.start(kArgs, {"DATAUPLOAD_RETRY_BASE_MS=1000"});
    ASSERT_TRUE(waitForLog(store, *program, "; failures in a row stay 0")) << program->stderrText();
    while (proxy->arrivals().size() < kPacings) std::this_thread::sleep_for(50ms);
    proxy.reset();  // the port refuses from now on
    ASSERT_TRUE(waitForLog(store, *program, "retry: failure ")) << programLog(store);
    const std::string log = programLog(store);
    EXPECT_TRUE(contains(log, "retry: failure 1: ")) << log;
    EXPECT_TRUE(contains(log, "; next attempt in 1 s, at ")) << log;

    store.stopServer();
    store.startServer({}, port);
    const auto status = program->wait(120s);
    ASSERT_TRUE(status.has_value()) << "the program did not close by itself";
    EXPECT_EQ(status->describe(), "exit 0") << program->stderrText();
    expectNightArrivedWhole(store);
}

// Head office holds the store back, then lets it go: the refusal is a line, not a box, and
// the store asks again until it may upload.
TEST(Retry, AStoreHeldBackByTheStoreCheckUploadsOnceAllowed) {
    StoreFixture store;
    fillStoreNight(store, 40, 12);
    store.execServer("update STOCK_ITEM set UPLOAD_YN = 'N'");
    store.startServer();
    writeRetrySettings(store, store.serverPort());
    auto program = store.start(kArgs, kShortWaits);
    ASSERT_TRUE(waitForLog(store, *program, "retry: failure 2: 分倉不可上傳..!"))
        << program->stderrText();
    EXPECT_EQ(store.serverRequests("sql_scripts.php"), 0) << "nothing may be sent meanwhile";

    store.execServer("update STOCK_ITEM set UPLOAD_YN = 'Y'");
    const auto status = program->wait(120s);
    ASSERT_TRUE(status.has_value()) << "the program did not close by itself";
    EXPECT_EQ(status->describe(), "exit 0") << program->stderrText();
    expectNightArrivedWhole(store);
    const std::string err = program->stderrText();
    EXPECT_EQ(err.rfind("下次嘗試 ", 0), 0u) << err;
    EXPECT_TRUE(contains(err.substr(0, err.find('\n')), " -- 分倉不可上傳..!")) << err;
    EXPECT_FALSE(contains(err, "Warning:")) << "no box: " << err;
}

// The bills' script is refused while the day goes through: nobody starts the next run tonight,
// so with retry the program does not close on the pending bills. It sends them again, without
// the day, and closes once the server shows them.
TEST(Retry, BillsRefusedWhileTheDayWentThroughAreSentAgainBeforeTheProgramCloses) {
    StoreFixture store;
    fillStoreNight(store, 40, 12);
    store.startServer({"--fault", "status:503@script#1"});
    writeRetrySettings(store, store.serverPort());
    const ProcessResult result = store.run(kArgs, kShortWaits, 120s);
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err;
    expectNightArrivedWhole(store);
    const std::string log = programLog(store);
    EXPECT_TRUE(contains(log,
                         "retry: the day is verified; 9 master bills of SAL_MASTER not taken "
                         "by the server (the reply to their script lacked \"success\"): sent "
                         "again before the program closes"))
        << log;
    // The day went once: one pass of counts checked the status box.
    const std::string checked = "status box checked";
    EXPECT_EQ(log.find(checked), log.rfind(checked)) << log;
    EXPECT_TRUE(contains(log, "master bills SAL_MASTER: marked Y")) << log;
}

// Past retry_hours of failures in a row (an hour shortened to 1.5 s here) the program stops
// trying: the line says how long it tried, the box of the last failure follows as it always
// did, and headless the run ends with 1.
TEST(Retry, PastRetryHoursTheLastBoxIsShownAndTheRunEnds) {
    StoreFixture store;
    RefusingPort refusing;
    writeRetrySettings(store, refusing.port(), "retry_hours=1\r\n");
    const ProcessResult result =
        store.run(kArgs, {"DATAUPLOAD_RETRY_BASE_MS=100", "DATAUPLOAD_RETRY_HOUR_MS=1500"}, 120s);

    EXPECT_EQ(result.status.describe(), "exit 1") << result.err;
    const std::string url =
        "http://127.0.0.1:" + std::to_string(refusing.port()) + "/Vumo/ado/index.php錯誤的連線: ";
    const auto gaveUp = result.err.find(" -- stopped trying after ");
    ASSERT_NE(gaveUp, std::string::npos) << result.err;
    EXPECT_TRUE(contains(result.err.substr(gaveUp), " failures in a row over ")) << result.err;
    EXPECT_TRUE(contains(result.err.substr(gaveUp), " (retry_hours 1)\nMessage: " + url))
        << result.err;
    EXPECT_TRUE(contains(result.err.substr(0, gaveUp), "下次嘗試 "))
        << "it tried again first: " << result.err;
    const std::string log = programLog(store);
    EXPECT_TRUE(contains(log, "dialog Message: " + url)) << log;
    EXPECT_TRUE(contains(log, "end: exit 1")) << log;
}

// Killed while it waits for its next attempt, after the bills went through and the receipts'
// script did not: the program run again brings the night whole. A stop signal in the same wait
// ends the program at once, and the log says so.
TEST(Retry, AProgramEndedDuringItsWaitLeavesNothingHalfDone) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        StoreFixture store;
        fillStoreNight(store, 40, 12);
        store.startServer({"--fault", "status:500@script#2"});
        writeRetrySettings(store, store.serverPort());
        auto program = store.start(kArgs, {"DATAUPLOAD_RETRY_BASE_MS=600000"});
        ASSERT_TRUE(waitForLog(store, *program, "retry: failure 1: ")) << program->stderrText();
        // The program holds the store's database while it waits: its log says what it did.
        EXPECT_TRUE(contains(programLog(store), "master bills SAL_MASTER: marked Y"))
            << "the bills went through before the failure";
        if (killed) {
            program->kill();
        } else {
            EXPECT_EQ(program->stop().describe(), "exit 143");
            const std::string log = programLog(store);
            EXPECT_TRUE(contains(log,
                                 "closing: the program was closed while it waited for its "
                                 "next attempt"))
                << log;
        }
        EXPECT_TRUE(contains(programLog(store), "failed after "))
            << "the failed script is in the log";
        EXPECT_TRUE(
            contains(programLog(store),
                     "HTTP/1.1 500 Internal Server Error, reply: 500 Internal Server Error"))
            << programLog(store);

        const ProcessResult again = store.run(kArgs);
        EXPECT_EQ(again.status.describe(), "exit 0") << again.err << store.serverLog();
        expectNightArrivedWhole(store);
    }
}

// What needs a person is never retried: a "%" that the form template refuses ends the cycle in
// the error box as it always did, with retry or not.
TEST(Retry, AFailureThatNeedsAPersonShowsItsBoxAtOnce) {
    StoreFixture store;
    store.startServer();
    // The password is a form field too: a lone "%" breaks the template before anything is sent.
    writeFile(store.programDir() + "/httpset.ini",
              "[set]\r\nhost=127.0.0.1\r\nport=" + std::to_string(store.serverPort()) +
                  "\r\npassword=50%off\r\non_failure=retry\r\n");
    const ProcessResult result = store.run(kArgs, kShortWaits);
    EXPECT_EQ(result.status.describe(), "exit 1") << result.err;
    EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
    EXPECT_FALSE(contains(result.err, "next attempt")) << result.err;
    EXPECT_EQ(store.serverRequests("index.php"), 0);
}

// A value outside the allowed ones stops the start, and --check says why.
TEST(Retry, ABadOnFailureStopsTheStartAndFailsTheCheck) {
    StoreFixture store;
    writeFile(store.programDir() + "/httpset.ini", "[set]\r\npassword=x\r\non_failure=later\r\n");
    const std::string text =
        "httpset.ini: the key \"on_failure\" in [set] must be wait or retry, not 'later'.";
    const ProcessResult result = store.run(kArgs);
    EXPECT_EQ(result.status.describe(), "exit 2");
    EXPECT_EQ(result.err, "DataUpload: " + text + "\n");
    const ProcessResult check =
        runProcess(store.programDir() + "/DataUpload", {"--check"}, store.programOptions({}), 60s);
    EXPECT_EQ(check.status.describe(), "exit 1");
    EXPECT_TRUE(contains(check.out, "FAIL  " + text + "\n")) << check.out;
}

// The store's parts inside the test, against the trial server: what a retry's dated upload does
// with a day that the server partly holds.
class InProcessStore {
  public:
    explicit InProcessStore(StoreFixture& store)
        : connection_(store.programDir() + "/dbxconnections.ini", "Lindam"),
          gateway_(dialogs, store.programDir()) {
        setenv("DATAUPLOAD_DIAG_DIR", store.diagDir().c_str(), 1);
        gateway_.DataModuleCreate();
    }
    DatedUploadResult upload(const DatedUploadOptions& options) {
        UploadContext ctx{.rowsA = rowsA_,
                          .rowsB = rowsB_,
                          .cdsMain = cdsMain_,
                          .cdsDetail = cdsDetail_,
                          .scriptLines = script_,
                          .gateway = gateway_,
                          .dialogs = dialogs};
        return uploadDatedSales(ctx, kFaultDay, options);
    }
    RecordedDialogs dialogs;

  private:
    TSQLConnection connection_;
    TDataModHttp gateway_;
    TSQLDataSet dataSetA_{connection_}, dataSetB_{connection_};
    TDataSetProvider providerA_{dataSetA_}, providerB_{dataSetB_};
    TClientDataSet rowsA_{providerA_}, rowsB_{providerB_};
    RowSet cdsMain_, cdsDetail_;
    ScriptLines script_;
};

// A retry asks each pair's counts first and sends only a pair that the server does not hold:
// rows missing on the server send their pair again; more rows on the server than at the store
// are held, except for the voided sales, which must match. The receipts' script file is left
// as built even when it does not go.
TEST(Resume, OnlyThePairsThatTheServerDoesNotHoldAreSentAgain) {
    const std::string day = std::string("SAL_DATE = '") + kFaultDay + "'";
    const struct {
        const char* name;
        std::string onServer;  // what happens to the server's copy after the first upload
        bool sent[3];
        bool verified;
    } cases[] = {
        {"the whole day held", "", {false, false, false}, true},
        {"special sales' lines missing",
         "delete from POS_SUBS where " + day,
         {false, true, false},
         true},
        {"a receipt missing",
         "delete from POS_MASTER where SAL_NO = '0100007'",
         {true, false, false},
         true},
        // A receipt deleted at the store after an earlier upload: sending again cannot mend it.
        {"a receipt more on the server",
         "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values ('" + std::string(kFaultDay) +
             "', '0199999', '01')",
         {false, false, false},
         true},
        {"a voided sale more on the server",
         "insert into POS_MASTERD (SAL_DATE, SAL_NO, MCH_NO) values ('" + std::string(kFaultDay) +
             "', '0199999', '01')",
         {false, false, true},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture store;
        fillStoreNight(store, 40, 0);
        store.startServer();
        InProcessStore program(store);
        const DatedUploadResult first = program.upload({});
        ASSERT_TRUE(first.verified());
        ASSERT_EQ(first.pairs.size(), 3u);
        for (const PairCounts& pair : first.pairs) EXPECT_TRUE(pair.sent) << pair.master;
        const std::string receipts = store.diagFile("possql.txt").value_or("");
        ASSERT_NE(receipts.find("delete from POS_MASTER where"), std::string::npos);

        if (!c.onServer.empty()) store.execServer(c.onServer);
        const int scriptsBefore = store.serverRequests("sql_scripts.php");
        const DatedUploadResult again = program.upload({.sendOnlyPairsNotHeld = true});
        ASSERT_EQ(again.pairs.size(), 3u);
        int sent = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(again.pairs[i].sent, c.sent[i]) << again.pairs[i].master;
            sent += c.sent[i] ? 1 : 0;
        }
        EXPECT_EQ(store.serverRequests("sql_scripts.php") - scriptsBefore, sent);
        EXPECT_EQ(again.verified(), c.verified);
        EXPECT_EQ(store.diagFile("possql.txt").value_or(""), receipts) << "the script as built";
        // The list ends as after the counts: the last count query, never an unsent script.
        const std::string left = store.diagFile("uploaderr.txt").value_or("");
        EXPECT_EQ(left.rfind("select SAL_DATE, SAL_NO from POS_SUBD", 0), 0u) << left;
        EXPECT_TRUE(program.dialogs.shown.empty());
    }
}

}  // namespace
}  // namespace du::test
