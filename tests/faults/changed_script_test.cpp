// The receipts' script file changed by another program while its body travels through a slow
// uplink: rewritten in place, or replaced by a copy renamed over it. Whether the send fails or
// not, the server holds only what the store holds, value by value; a run that exits 0 leaves
// the night whole. And a body that a server refuses for its rate says so in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "tests/faults/store_day.h"
#include "tests/support/throttling_proxy.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kArgs = {"B1", kFaultDay, "0"};
const char* const kDayTables[] = {"POS_MASTER", "POS_SUB",     "POS_MASTERS",
                                  "POS_SUBS",   "POS_MASTERD", "POS_SUBD"};
// The date written over the day's last one in the script: a value the store does not hold.
constexpr const char* kOtherDay = "2026/12/16";

// A night whose receipts' script is larger than the program's buffer and the sockets'
// buffers together, so that the end of its file is still unread while its start travels.
void fillLargeNight(StoreFixture& store) {
    fillStoreNight(store, 120, 10);
    const std::string memo(20000, 'm');
    for (int i = 0; i < 400; ++i) {
        store.execLocal(
            "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO, ITEM_QTY, TOTAL_AMT, TAX_AMT, "
            "PAY_TYPE, MEMO) values ('" +
            std::string(kFaultDay) + "', '01" + std::to_string(500000 + i) +
            "', '01', 1, 2.5, 0.1, 1, '" + memo + "')");
    }
}

// Every row the server holds of the day's tables (and of the date written in by the change) is
// a row of the store, value by value.
void expectServerHoldsOnlyTheStoresRows(StoreFixture& store) {
    for (const char* table : kDayTables) {
        SCOPED_TRACE(table);
        const std::string query = std::string("select * from ") + table + " where SAL_DATE in ('" +
                                  kFaultDay + "', '" + kOtherDay + "') order by 1, 2, 3";
        std::vector<std::string> local = store.localRows(query);
        std::sort(local.begin(), local.end());
        for (const std::string& row : store.serverRows(query))
            EXPECT_TRUE(std::binary_search(local.begin(), local.end(), row))
                << "not the store's: " << row.substr(0, 200);
    }
}

// The script's file as the program left it, with its last date written over.
std::string changedScript(const std::string& script) {
    std::string changed = script;
    const std::size_t last = changed.rfind(std::string("'") + kFaultDay + "'");
    EXPECT_NE(last, std::string::npos);
    changed.replace(last + 1, std::string(kOtherDay).size(), kOtherDay);
    return changed;
}

TEST(ChangedScript, ChangedInPlaceOrReplacedWhileItTravelsTheServerHoldsOnlyTheStoresValues) {
    const struct {
        const char* what;
        std::function<void(const std::string& file)> change;
        bool cut;  // the send is ended before its last byte
    } cases[] = {
        {"its last date rewritten in place",
         [](const std::string& file) {
             // As an editor that writes into the file: the same bytes, one date changed.
             const std::string changed = changedScript(readFile(file));
             std::FILE* f = std::fopen(file.c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             std::fwrite(changed.data(), 1, changed.size(), f);
             std::fclose(f);
         },
         true},
        {"a changed copy renamed over it",
         [](const std::string& file) {
             writeFile(file + ".copy", changedScript(readFile(file)));
             std::filesystem::rename(file + ".copy", file);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture store;
        fillLargeNight(store);
        store.startServer();
        ThrottlingProxy uplink(store.serverPort(), 2 << 20);
        store.writeGatewaySettings(uplink.port());
        auto program = store.start(kArgs);
        // The bills' script is the first, the receipts' the second.
        ASSERT_TRUE(uplink.waitUntilPassed("sql_scripts.php", 2, 256 << 10, 60s))
            << program->stderrText();
        c.change(store.diagDir() + "/possql.txt");
        const auto status = program->wait(120s);
        ASSERT_TRUE(status.has_value());
        const std::string err = program->stderrText();
        const std::string log = store.diagFile("DataUpload.log").value_or("");
        // A body cut short is rolled back by the trial server after the program has gone; only
        // once it has stopped is its embedded database free to open here.
        store.stopServer();
        expectServerHoldsOnlyTheStoresRows(store);
        if (c.cut) {
            EXPECT_EQ(status->describe(), "exit 1") << err;
            EXPECT_NE(err.find("Error: The file \"" + store.diagDir() +
                               "/possql.txt\" was changed by another program while it was read"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("the server ran none of it"), std::string::npos) << err;
            EXPECT_NE(log.find("bytes cut off after"), std::string::npos) << log;
            EXPECT_EQ(
                store.serverRows(std::string("select count(*) from POS_SUB where SAL_DATE = '") +
                                 kFaultDay + "'"),
                std::vector<std::string>{"0"})
                << "nothing of the changed script was committed";
            // The next run builds the script again and sends the night whole.
            store.startServer();
            store.writeGatewaySettings(store.serverPort());
            const ProcessResult again = store.run(kArgs);
            EXPECT_EQ(again.status.describe(), "exit 0") << again.err;
        } else {
            EXPECT_EQ(status->describe(), "exit 0") << err;
            EXPECT_EQ(err, "");
        }
        expectNightArrivedWhole(store);
    }
}

// A trial server that asks a body for 64 KB/s gets it at 16: it closes the connection, and
// the store's log says how far into the body that came and that no reply came, beside the box
// a connection problem always shows.
TEST(ChangedScript, ABodyRefusedForItsRateSaysHowFarItWentAndThatNoReplyCame) {
    StoreFixture store;
    fillLargeNight(store);
    store.startServer({"--min-body-rate", "64", "--body-grace", "1"});
    ThrottlingProxy uplink(store.serverPort(), 16 << 10);
    store.writeGatewaySettings(uplink.port());
    const ProcessResult result = store.run(kArgs, {}, 120s);
    EXPECT_EQ(result.status.describe(), "exit 1");
    EXPECT_NE(result.err.find("Message: Connection problem!"), std::string::npos) << result.err;
    // Where the body stood when it was cut (a script larger than the sockets' buffers is still
    // being written), and that no reply came.
    const std::string log = store.diagFile("DataUpload.log").value_or("");
    const std::regex failedScript(
        "script of [0-9]+ bytes failed after [0-9]+ ms: The connection broke off while the "
        "request was being sent \\([^;]+; [0-9.]+ s into the request, [0-9]+ of [0-9]+ bytes of "
        "its body handed over\\), without a reply: ended early, as a server ends a body that "
        "comes too slowly or takes too long\\.");
    EXPECT_TRUE(std::regex_search(log, failedScript)) << log;
    EXPECT_NE(store.serverLog().find("its body came slower than 65536 bytes/s"), std::string::npos)
        << store.serverLog();
    expectServerHoldsOnlyTheStoresRows(store);
}

}  // namespace
}  // namespace du::test
