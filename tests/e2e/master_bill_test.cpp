// Pending master bills from the store to the server and their upload flags, through the
// built program and the trial server.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/firebird_fixture.h"
#include "tests/support/store_fixture.h"

namespace du::test {
namespace {

// A day without sales: the dated upload then verifies at once and the program closes, so a
// run ends by itself after one cycle of master bills.
constexpr const char* kQuietDay = "2026/12/31";

struct Tables {
    std::string master;
    std::string detail;
};
const Tables kSal{"SAL_MASTER", "SAL_SUB"};
const Tables kSalbk{"SALBK_MASTER", "SALBK_SUB"};

// Bills in every state of the flag: three pending (null, 'N', 'W' from a failed send), one
// uploaded long ago, and a pending bill without lines.
void addBills(StoreFixture& store, const Tables& t) {
    const struct {
        const char* id;
        const char* flag;
        int lines;
    } bills[] = {{"B001", nullptr, 2},
                 {"B002", "'N'", 1},
                 {"B003", "'W'", 1},
                 {"B004", "'Y'", 1},
                 {"B005", nullptr, 0}};
    for (const auto& b : bills) {
        store.execLocal("insert into " + t.master +
                        " (MASTERBILLID, STOCK_ID, BILL_TIME, CUST_NAME, ITEM_QTY, TOTAL_AMT, "
                        "UPLOAD) values ('" +
                        b.id +
                        "', 'S001', '2026-12-15 10:00:00', "
                        "'\xA4\x61 50%', " +
                        std::to_string(b.lines) + ", 99.5, " + (b.flag ? b.flag : "NULL") + ")");
        for (int line = 1; line <= b.lines; ++line) {
            store.execLocal("insert into " + t.detail +
                            " (MASTERBILLID, LINE_NO, GOODS_ID, QTY, PRICE) values ('" + b.id +
                            "', " + std::to_string(line) + ", 'G" + std::to_string(line) +
                            "', 1, 49.75)");
        }
    }
}

TEST(MasterBills, PendingBillsOfEitherSaleTypeArriveAndAreMarkedUploaded) {
    const struct {
        std::string saleType;
        Tables tables;
    } cases[] = {{"0", kSal}, {"1", kSalbk}, {"", kSal}, {"abc", kSal}, {"+1", kSalbk}};
    for (const auto& c : cases) {
        StoreFixture store;
        addBills(store, c.tables);
        store.startServer();
        const ProcessResult result = store.run({"B001", kQuietDay, c.saleType});
        ASSERT_EQ(result.status.describe(), "exit 0") << c.saleType << result.err;

        EXPECT_EQ(store.serverRows("select MASTERBILLID, CUST_NAME, TOTAL_AMT from " +
                                   c.tables.master + " order by 1"),
                  (std::vector<std::string>{"B001|\xA4\x61 50%|99.5", "B002|\xA4\x61 50%|99.5",
                                            "B003|\xA4\x61 50%|99.5", "B005|\xA4\x61 50%|99.5"}))
            << "sale type '" << c.saleType << "'";
        EXPECT_EQ(store.serverRows("select MASTERBILLID, LINE_NO from " + c.tables.detail +
                                   " order by 1, 2"),
                  (std::vector<std::string>{"B001|1", "B001|2", "B002|1", "B003|1"}));
        EXPECT_EQ(
            store.localRows("select MASTERBILLID, UPLOAD from " + c.tables.master + " order by 1"),
            (std::vector<std::string>{"B001|Y", "B002|Y", "B003|Y", "B004|Y", "B005|Y"}));
        // The other pair is untouched.
        const Tables& other = c.tables.master == kSal.master ? kSalbk : kSal;
        EXPECT_TRUE(store.serverRows("select * from " + other.master).empty());
    }
}

TEST(MasterBills, SaleTypeOneScriptKeepsEachBillWithItsLines) {
    StoreFixture store;
    addBills(store, kSalbk);
    store.execLocal("update SALBK_MASTER set UPLOAD = 'Y' where MASTERBILLID in ('B001', 'B002')");
    store.startServer();
    ASSERT_TRUE(store.run({"B003", kQuietDay, "1"}).status.success());
    const std::string script = store.diagFile("SQL.TXT").value_or("");
    const std::string insertBill =
        "INSERT INTO SALBK_MASTER(MASTERBILLID,STOCK_ID,BILL_TIME,CUST_NAME,ITEM_QTY,TOTAL_AMT,"
        "TAX_AMT,REMARK,UPLOAD) values(";
    EXPECT_EQ(script,
              "delete from SALBK_MASTER where MASTERBILLID = 'B003';\r\n"
              "delete from SALBK_SUB where MASTERBILLID = 'B003';\r\n" +
                  insertBill +
                  "'B003','S001','2026/12/15 10:00:00','\xA4\x61 50%%%%',1,99.5,0,NULL,'W')\r\n"
                  ";\r\n"
                  "INSERT INTO SALBK_SUB(MASTERBILLID,LINE_NO,GOODS_ID,GOODS_NAME,QTY,PRICE,"
                  "AMOUNT,DISC_RATE) values('B003',1,'G1',NULL,1,49.75,0,0)\r\n"
                  ";\r\n"
                  // A bill without lines: its two deletes and its insert only.
                  "delete from SALBK_MASTER where MASTERBILLID = 'B005';\r\n"
                  "delete from SALBK_SUB where MASTERBILLID = 'B005';\r\n" +
                  insertBill +
                  "'B005','S001','2026/12/15 10:00:00','\xA4\x61 50%%%%',0,99.5,0,NULL,'W')\r\n"
                  ";\r\n");
}

TEST(MasterBills, AFailedSendLeavesTheBillsPendingAndTheNextRunSendsThemOnce) {
    StoreFixture store;
    addBills(store, kSal);
    // The server cannot take the lines today: the whole script is refused.
    store.execServer("alter table SAL_SUB drop DISC_RATE");
    store.startServer();
    const ProcessResult failed = store.run({"B001", kQuietDay, "0"});
    // No box of its own: the dated upload still runs and verifies the quiet day, and the
    // program closes, saying that the bills are still pending.
    EXPECT_EQ(failed.status.describe(), "exit 3") << failed.err;
    EXPECT_EQ(failed.err,
              "Bills pending: 4 of 4 master bills of SAL_MASTER not confirmed on the server; "
              "they stay W and go with the next run\n");
    EXPECT_TRUE(store.serverRows("select * from SAL_MASTER").empty());
    EXPECT_EQ(store.localRows("select MASTERBILLID, UPLOAD from SAL_MASTER order by 1"),
              (std::vector<std::string>{"B001|W", "B002|W", "B003|W", "B004|Y", "B005|W"}));

    store.stopServer();
    store.execServer("alter table SAL_SUB add DISC_RATE double precision");
    store.startServer();
    ASSERT_EQ(store.run({"B001", kQuietDay, "0"}).status.describe(), "exit 0");
    EXPECT_EQ(store.serverRows("select count(*) from SAL_MASTER"), std::vector<std::string>{"4"});
    EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'Y'"),
              std::vector<std::string>{"5"});

    // Uploaded bills never travel again: the next script is empty.
    ASSERT_EQ(store.run({"B001", kQuietDay, "0"}).status.describe(), "exit 0");
    EXPECT_EQ(store.serverRows("select count(*) from SAL_MASTER"), std::vector<std::string>{"4"});
    EXPECT_EQ(store.serverRows("select count(*) from SAL_SUB"), std::vector<std::string>{"4"});
}

TEST(MasterBills, ABillSentAgainReplacesItselfWhateverItsIdHolds) {
    // Bill ids that the inserts store otherwise than they stand at the store.
    for (const Tables& t : {kSal, kSalbk}) {
        StoreFixture store;
        // "b04": the server's queries are upper-cased on their way, and must still find it.
        for (const char* id : {"B;01", " B02 ", "B%03", "b04"}) {
            store.execLocal("insert into " + t.master + " (MASTERBILLID, STOCK_ID) values ('" + id +
                            "', 'S001')");
            store.execLocal("insert into " + t.detail +
                            " (MASTERBILLID, LINE_NO, GOODS_ID) values ('" + id + "', 1, 'G1')");
        }
        store.startServer();
        const std::string saleType = t.master == kSal.master ? "0" : "1";
        ASSERT_EQ(store.run({"B", kQuietDay, saleType}).status.describe(), "exit 0");
        // The marks are lost (the program was stopped before it could set them): the bills
        // travel again and must replace what the server holds.
        store.execLocal("update " + t.master + " set UPLOAD = NULL");
        ASSERT_EQ(store.run({"B", kQuietDay, saleType}).status.describe(), "exit 0");
        for (const std::string& table : {t.master, t.detail}) {
            EXPECT_EQ(store.serverRows("select MASTERBILLID, count(*) from " + table +
                                       " group by MASTERBILLID order by 1"),
                      (std::vector<std::string>{"B%03|1", "B-01|1", "B02|1", "b04|1"}))
                << table;
        }
    }
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A reply that says "success" is not taken on trust: the server is asked which bills it holds
// with all their lines, and only those are marked. The others stay "W", the program closes with
// its own status, and the next run, against a server that works, sends them once.
TEST(MasterBills, OnlyBillsTheServerShowsWholeAreMarked) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        const char* serverTrigger;  // a fault of the server's database, for the first run only
        std::vector<std::string> marked;
        const char* logged;
    } cases[] = {
        {"an error reply that quotes a line holding \"success\"",
         {"--fault", "echo-error@script#1"},
         nullptr,
         {"B004|Y"},
         "master bills SAL_MASTER: 4 not confirmed on the server, left W: 'B001' (server: no "
         "bill, 0 of 2 lines), 'B002' (server: no bill, 0 of 1 lines)"},
        {"the server keeps the bills but loses one line",
         {},
         "create trigger LOSE_A_LINE for SAL_SUB after insert as begin "
         "if (new.MASTERBILLID = 'B001' and new.LINE_NO = 2) then "
         "delete from SAL_SUB where MASTERBILLID = 'B001' and LINE_NO = 2; end",
         {"B002|Y", "B003|Y", "B004|Y", "B005|Y"},
         "master bills SAL_MASTER: 1 not confirmed on the server, left W: 'B001' (server: the "
         "bill, 1 of 2 lines)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture store;
        addBills(store, kSal);
        store.execLocal("update SAL_SUB set GOODS_NAME = 'success juice'");
        if (c.serverTrigger) store.execServer(c.serverTrigger);
        store.startServer(c.faults);
        const ProcessResult first = store.run({"B001", kQuietDay, "0"});
        EXPECT_EQ(first.status.describe(), "exit 3") << first.err;
        EXPECT_TRUE(contains(first.err, "Bills pending: ")) << first.err;
        EXPECT_EQ(store.localRows("select MASTERBILLID, UPLOAD from SAL_MASTER where UPLOAD = 'Y' "
                                  "order by 1"),
                  c.marked);
        const std::string log = store.diagFile("DataUpload.log").value_or("");
        EXPECT_TRUE(contains(log, c.logged)) << log;
        EXPECT_TRUE(contains(log, "closing with ")) << log;

        store.stopServer();
        if (c.serverTrigger) store.execServer("drop trigger LOSE_A_LINE");
        store.startServer();
        const ProcessResult again = store.run({"B001", kQuietDay, "0"});
        EXPECT_EQ(again.status.describe(), "exit 0") << again.err;
        EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'Y'"),
                  std::vector<std::string>{"5"});
        EXPECT_EQ(store.serverRows("select MASTERBILLID, LINE_NO, GOODS_NAME from SAL_SUB "
                                   "order by 1, 2"),
                  (std::vector<std::string>{"B001|1|success juice", "B001|2|success juice",
                                            "B002|1|success juice", "B003|1|success juice"}));
    }
}

// More bills than one IN list may name: the server is asked in batches, and every bill is
// confirmed and marked in the one run.
TEST(MasterBills, ALongListOfBillsIsConfirmedInBatches) {
    StoreFixture store;
    constexpr int kBills = 1600;
    {
        const auto db = openDatabase(store.localDbPath());
        const auto transaction = db->begin();
        for (int n = 1; n <= kBills; ++n) {
            const std::string id = "'L" + std::to_string(100000 + n) + "'";
            transaction->execute("insert into SAL_MASTER (MASTERBILLID, STOCK_ID) values (" + id +
                                 ", 'S001')");
            transaction->execute("insert into SAL_SUB (MASTERBILLID, LINE_NO) values (" + id +
                                 ", 1)");
        }
        transaction->commit();
    }
    store.startServer();
    const ProcessResult result = store.run({"B", kQuietDay, "0"});
    ASSERT_EQ(result.status.describe(), "exit 0") << result.err;
    EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'Y'"),
              std::vector<std::string>{std::to_string(kBills)});
    EXPECT_EQ(store.serverRows("select count(*) from SAL_SUB"),
              std::vector<std::string>{std::to_string(kBills)});
    // The store check, two batches of two questions, and the day's six counts.
    EXPECT_EQ(store.serverRequests("index.php"), 1 + 2 * 2 + 6) << store.serverLog();
}

// Two program folders on one store database (through a Firebird server). A's script is held
// on the server; meanwhile the till rings up NEW9, and B starts, marks every pending bill "W"
// (NEW9 too) and fails: its send refused, or B killed. A's success must mark only the bills
// A sent, and NEW9 goes with the next run.
TEST(MasterBills, TwoProgramFoldersMarkOnlyTheBillsEachSent) {
    using namespace std::chrono_literals;
    const struct {
        const char* how;
        std::vector<std::string> faults;
        bool killB;
    } cases[] = {
        {"B's send refused",
         {"--fault", "delay:8000@script#1", "--fault", "status:500@script#2"},
         false},
        {"B killed", {"--fault", "delay:8000@script#1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        StoreFixture store;
        addBills(store, kSal);
        store.serveStoreDatabase();
        store.startServer(c.faults);
        const std::string folderB = store.copyProgramFolder("program-b");
        const std::vector<std::string> args = {"B001", kQuietDay, "0"};

        auto a = store.start(args);
        ASSERT_TRUE(a->waitForOutput(
            [&](const std::string&, const std::string&) {
                return contains(store.serverLog(), "fault delay:8000 on sql_scripts.php #1");
            },
            60s))
            << a->stderrText() << store.serverLog();
        store.execLocal("insert into SAL_MASTER (MASTERBILLID, STOCK_ID) values ('NEW9', 'S001')");
        store.execLocal("insert into SAL_SUB (MASTERBILLID, LINE_NO) values ('NEW9', 1)");
        const auto newBillFlag = [&] {
            return store.localRows("select UPLOAD from SAL_MASTER where MASTERBILLID = 'NEW9'");
        };
        if (c.killB) {
            auto b = store.start(args, {}, folderB);
            while (newBillFlag() != std::vector<std::string>{"W"} && b->running())
                std::this_thread::sleep_for(20ms);
            b->kill();
            b->wait(10s);
        } else {
            const ProcessResult b = store.run(args, {}, 60s, folderB);
            EXPECT_EQ(b.status.describe(), "exit 3") << b.err;
        }
        ASSERT_EQ(newBillFlag(), std::vector<std::string>{"W"});
        ASSERT_TRUE(a->running()) << "B must have marked NEW9 while A's script was held";

        const auto ended = a->wait(60s);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->describe(), "exit 0") << a->stderrText();
        EXPECT_EQ(newBillFlag(), std::vector<std::string>{"W"}) << "A never sent NEW9";
        EXPECT_TRUE(
            store.serverRows("select * from SAL_MASTER where MASTERBILLID = 'NEW9'").empty());

        store.stopServer();
        store.startServer();
        const ProcessResult again = store.run(args);
        EXPECT_EQ(again.status.describe(), "exit 0") << again.err;
        EXPECT_EQ(
            store.localRows("select MASTERBILLID, UPLOAD from SAL_MASTER order by 1"),
            (std::vector<std::string>{"B001|Y", "B002|Y", "B003|Y", "B004|Y", "B005|Y", "NEW9|Y"}));
        EXPECT_EQ(store.serverRows("select MASTERBILLID, count(*) from SAL_SUB group by 1 "
                                   "order by 1"),
                  (std::vector<std::string>{"B001|2", "B002|1", "B003|1", "NEW9|1"}));
    }
}

TEST(MasterBills, AnUnknownSaleTypeSendsNoBillsButTheDayStillGoes) {
    StoreFixture store;
    addBills(store, kSal);
    addBills(store, kSalbk);
    store.execLocal(
        "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/15', "
        "'0100001', '01')");
    store.startServer();
    const ProcessResult result = store.run({"B001", "2026/12/15", "2"});
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err;
    EXPECT_TRUE(store.serverRows("select * from SAL_MASTER").empty());
    EXPECT_TRUE(store.serverRows("select * from SALBK_MASTER").empty());
    EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'Y'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(store.serverRows("select SAL_NO from POS_MASTER"),
              std::vector<std::string>{"0100001"});
}

TEST(MasterBills, BillsGoBeforeTheDayInTheSameCycle) {
    StoreFixture store;
    addBills(store, kSal);
    store.execLocal(
        "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/15', "
        "'0100001', '01')");
    store.startServer();
    ASSERT_TRUE(store.run({"B001", "2026/12/15", "0"}).status.success());
    const std::string log = store.serverLog();
    // The first script of the cycle holds the bills: 4 bills x 3 statements + 4 lines.
    const std::size_t firstScript = log.find("sql_scripts.php");
    ASSERT_NE(firstScript, std::string::npos) << log;
    EXPECT_NE(log.substr(firstScript, log.find('\n', firstScript) - firstScript).find("16"),
              std::string::npos)
        << log;
    EXPECT_EQ(store.serverRows("select count(*) from SAL_MASTER"), std::vector<std::string>{"4"});
    EXPECT_EQ(store.serverRows("select count(*) from POS_MASTER"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace du::test
