// Pending master bills from the store to the server and their upload flags, through the
// built program and the trial server.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "common/bytes.h"
#include "packet/writer.h"
#include "tests/support/firebird_fixture.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/hostile_server.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_server.h"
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
    // The server never took them: nothing of them is there to confirm.
    EXPECT_EQ(failed.err,
              "Bills pending: 4 master bills of SAL_MASTER not taken by the server (the reply to "
              "their script lacked \"success\"); they stay W and go with the next run\n");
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
         // The server took nothing: the log says so, not that bills are unconfirmed there.
         "master bills SAL_MASTER: the server holds none of the 4 bills sent: the script did not "
         "run there, although its reply held \"success\" (the reply is in message.txt); 4 left "
         "W"},
        {"the server keeps the bills but loses one line",
         {},
         "create trigger SERVER_FAULT for SAL_SUB after insert as begin "
         "if (new.MASTERBILLID = 'B001' and new.LINE_NO = 2) then "
         "delete from SAL_SUB where MASTERBILLID = 'B001' and LINE_NO = 2; end",
         {"B002|Y", "B003|Y", "B004|Y", "B005|Y"},
         "master bills SAL_MASTER: 1 not confirmed on the server, left W: 'B001' (server: the "
         "bill, 1 of 2 lines)"},
        {"the server adds a line of its own (an audit trigger)",
         {},
         "create trigger SERVER_FAULT for SAL_SUB after insert as begin "
         "if (new.MASTERBILLID = 'B002' and new.LINE_NO = 1) then "
         "insert into SAL_SUB (MASTERBILLID, LINE_NO, GOODS_ID) values ('B002', 99, 'AUDIT'); "
         "end",
         {"B001|Y", "B003|Y", "B004|Y", "B005|Y"},
         "master bills SAL_MASTER: 'B002': the server holds 2 lines, 1 were sent: a trigger or "
         "rows of another program? left W"},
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
        EXPECT_EQ(contains(log, "not confirmed on the server, left W"),
                  !contains(c.logged, "holds none"))
            << log;
        EXPECT_TRUE(contains(log, "closing with ")) << log;

        store.stopServer();
        if (c.serverTrigger) store.execServer("drop trigger SERVER_FAULT");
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

// The server's bill tables as a central server may define them: with or without primary keys,
// and with ids compared as the sample's (byte by byte) or without regard to case.
void defineServerBillTables(StoreFixture& store, bool primaryKeys, bool caseInsensitive) {
    const std::string id = std::string("MASTERBILLID VARCHAR(20)") +
                           (caseInsensitive ? " CHARACTER SET UTF8" : "") + " NOT NULL" +
                           (caseInsensitive ? " COLLATE UNICODE_CI" : "");
    store.execServer("drop table SAL_SUB");
    store.execServer("drop table SAL_MASTER");
    store.execServer("create table SAL_MASTER (" + id +
                     ", STOCK_ID VARCHAR(10), BILL_TIME TIMESTAMP, CUST_NAME VARCHAR(40), "
                     "ITEM_QTY INTEGER, TOTAL_AMT NUMERIC(12,2), TAX_AMT NUMERIC(12,2), "
                     "REMARK BLOB SUB_TYPE TEXT, UPLOAD CHAR(1)" +
                     (primaryKeys ? ", PRIMARY KEY (MASTERBILLID))" : ")"));
    store.execServer("create table SAL_SUB (" + id +
                     ", LINE_NO INTEGER NOT NULL, GOODS_ID VARCHAR(20), GOODS_NAME VARCHAR(40), "
                     "QTY INTEGER, PRICE NUMERIC(15,4), AMOUNT NUMERIC(12,2), "
                     "DISC_RATE DOUBLE PRECISION" +
                     (primaryKeys ? ", PRIMARY KEY (MASTERBILLID, LINE_NO))" : ")"));
}

void addBill(StoreFixture& store, const std::string& id, int lines) {
    store.execLocal("insert into SAL_MASTER (MASTERBILLID, STOCK_ID) values (" + quoteLiteral(id) +
                    ", 'S001')");
    for (int line = 1; line <= lines; ++line) {
        store.execLocal("insert into SAL_SUB (MASTERBILLID, LINE_NO, GOODS_ID) values (" +
                        quoteLiteral(id) + ", " + std::to_string(line) + ", 'G1')");
    }
}

// Two bills of the store that the server would hold as one bill: each one's script would
// delete the other's rows (no primary keys) or be refused whole on the duplicate (primary
// keys), and a confirmation by id would mark a bill that the server does not hold. They are
// not sent, stay "W" and are named; every other bill goes and is marked, run after run, until
// one id changes.
TEST(MasterBills, BillsThatTheServerWouldHoldAsOneAreNotSentAndNeverBlockTheOthers) {
    const struct {
        const char* server;
        bool primaryKeys;
        bool caseInsensitive;
    } servers[] = {
        {"primary keys", true, false},
        {"no primary keys", false, false},
        {"primary keys, ids without regard to case", true, true},
        {"no primary keys, ids without regard to case", false, true},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.server);
        StoreFixture store;
        defineServerBillTables(store, server.primaryKeys, server.caseInsensitive);
        const struct {
            const char* id;
            int lines;
        } bills[] = {{"B1", 2}, {"K;1", 1}, {"K-1", 2}, {" L1", 1},
                     {"L1", 1}, {"ci1", 1}, {"CI1", 2}, {"B2", 1}};
        for (const auto& bill : bills) addBill(store, bill.id, bill.lines);
        store.startServer();

        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const ProcessResult result = store.run({"B", kQuietDay, "0"});
            EXPECT_EQ(result.status.describe(), "exit 3") << result.err;
            EXPECT_EQ(result.err,
                      "Bills pending: 6 master bills of SAL_MASTER not sent: the server would "
                      "hold them as one bill with another (the log names them); they stay W "
                      "until one id changes\n");
            EXPECT_EQ(store.localRows("select MASTERBILLID, UPLOAD from SAL_MASTER order by 1"),
                      (std::vector<std::string>{" L1|W", "B1|Y", "B2|Y", "CI1|W", "K-1|W", "K;1|W",
                                                "L1|W", "ci1|W"}));
            EXPECT_EQ(store.serverRows("select MASTERBILLID from SAL_MASTER order by 1"),
                      (std::vector<std::string>{"B1", "B2"}));
            EXPECT_EQ(store.serverRows("select MASTERBILLID, count(*) from SAL_SUB group by 1 "
                                       "order by 1"),
                      (std::vector<std::string>{"B1|2", "B2|1"}));
            const std::string log = store.diagFile("DataUpload.log").value_or("");
            for (const char* named :
                 {"master bills SAL_MASTER: 8 pending",
                  "master bills SAL_MASTER: bills 'K;1' and 'K-1' would be one bill on the server "
                  "('K-1'): not sent, left W; one id must change",
                  "bills ' L1' and 'L1' would be one bill on the server ('L1')",
                  "bills 'ci1' and 'CI1' would be one bill on the server ('ci1')",
                  "master bills SAL_MASTER: 2 of 2 confirmed on the server"}) {
                EXPECT_TRUE(contains(log, named)) << named << "\n" << log;
            }
        }

        // One id of each pair changes: every bill goes, whole.
        store.stopServer();
        for (const char* table : {"SAL_MASTER", "SAL_SUB"}) {
            store.execLocal(std::string("update ") + table +
                            " set MASTERBILLID = 'K;2' where MASTERBILLID = 'K;1'");
            store.execLocal(std::string("update ") + table +
                            " set MASTERBILLID = 'L2' where MASTERBILLID = ' L1'");
            store.execLocal(std::string("update ") + table +
                            " set MASTERBILLID = 'ci2' where MASTERBILLID = 'ci1'");
        }
        store.startServer();
        const ProcessResult changed = store.run({"B", kQuietDay, "0"});
        EXPECT_EQ(changed.status.describe(), "exit 0") << changed.err;
        EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'Y'"),
                  std::vector<std::string>{"8"});
        // Sorted here: a collation without regard to case orders "ci2" among the C's.
        std::vector<std::string> lines =
            store.serverRows("select MASTERBILLID, count(*) from SAL_SUB group by 1");
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"B1|2", "B2|1", "CI1|2", "K-1|2", "K-2|1",
                                                   "L1|1", "L2|1", "ci2|1"}));
    }
}

// Sale type 1 reads each bill's lines on its own, and leaves its script on disk: the script holds
// nothing of the bills left out.
TEST(MasterBills, SaleTypeOneLeavesOutBillsThatTheServerWouldHoldAsOne) {
    StoreFixture store;
    for (const char* id : {"K;1", "B1", "K-1"}) {
        store.execLocal("insert into SALBK_MASTER (MASTERBILLID, STOCK_ID) values (" +
                        quoteLiteral(id) + ", 'S001')");
        store.execLocal("insert into SALBK_SUB (MASTERBILLID, LINE_NO, GOODS_ID) values (" +
                        quoteLiteral(id) + ", 1, 'G1')");
    }
    store.startServer();
    const ProcessResult result = store.run({"B", kQuietDay, "1"});
    EXPECT_EQ(result.status.describe(), "exit 3") << result.err;
    const std::string script = store.diagFile("SQL.TXT").value_or("");
    EXPECT_TRUE(startsWith(script, "delete from SALBK_MASTER where MASTERBILLID = 'B1';\r\n"))
        << script;
    EXPECT_FALSE(contains(script, "K-1")) << script;
    EXPECT_EQ(store.localRows("select MASTERBILLID, UPLOAD from SALBK_MASTER order by 1"),
              (std::vector<std::string>{"B1|Y", "K-1|W", "K;1|W"}));
    EXPECT_EQ(store.serverRows("select MASTERBILLID from SALBK_SUB"),
              std::vector<std::string>{"B1"});
}

// A new pending bill that the server would hold as one with a bill uploaded long ago: its deletes
// would replace the uploaded bill's rows on the server, which the store holds as uploaded. It is
// not sent and stays "W"; the uploaded bill stays on the server as it was.
TEST(MasterBills, ABillThatTheServerWouldHoldAsOneWithAnUploadedBillIsNotSent) {
    StoreFixture store;
    addBill(store, "K-1", 2);
    store.startServer();
    const ProcessResult first = store.run({"B", kQuietDay, "0"});
    ASSERT_EQ(first.status.describe(), "exit 0") << first.err;
    ASSERT_EQ(store.localRows("select UPLOAD from SAL_MASTER"), std::vector<std::string>{"Y"});

    addBill(store, "k;1", 1);
    addBill(store, "B9", 1);
    const ProcessResult second = store.run({"B", kQuietDay, "0"});
    EXPECT_EQ(second.status.describe(), "exit 3") << second.err;
    EXPECT_EQ(store.localRows("select MASTERBILLID, UPLOAD from SAL_MASTER order by 1"),
              (std::vector<std::string>{"B9|Y", "K-1|Y", "k;1|W"}));
    EXPECT_EQ(store.serverRows("select MASTERBILLID, count(*) from SAL_SUB group by 1 order by 1"),
              (std::vector<std::string>{"B9|1", "K-1|2"}));
    const std::string log = store.diagFile("DataUpload.log").value_or("");
    EXPECT_TRUE(contains(log,
                         "master bills SAL_MASTER: bill 'k;1' would be one bill on the server "
                         "with 'K-1', uploaded before ('K-1'): not sent, left W; one id must "
                         "change"))
        << log;
}

// A till adds a line to a pending bill while the bills' script is on its way, and leaves the
// flag at "W". The server holds the lines that were sent; the bill is not marked, and the next
// run sends it whole.
TEST(MasterBills, ABillThatGainedALineWhileItsScriptTravelledGoesAgainWhole) {
    using namespace std::chrono_literals;
    StoreFixture store;
    addBills(store, kSal);
    store.serveStoreDatabase();
    store.startServer();
    std::optional<ProcessResult> first;
    {
        HoldingProxy proxy(store.serverPort(), "sql_scripts.php");
        store.writeGatewaySettings(proxy.port());
        auto program = store.start({"B001", kQuietDay, "0"});
        ASSERT_TRUE(proxy.waitUntilHeld(60s)) << program->stderrText();
        store.execLocal(
            "insert into SAL_SUB (MASTERBILLID, LINE_NO, GOODS_ID) values ('B001', 3, 'G3')");
        proxy.release();
        const auto ended = program->wait(60s);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->describe(), "exit 3") << program->stderrText();
        EXPECT_EQ(program->stderrText(),
                  "Bills pending: 1 of 4 master bills of SAL_MASTER not confirmed on the server; "
                  "they stay W and go with the next run\n");
    }
    EXPECT_EQ(store.localRows("select MASTERBILLID, UPLOAD from SAL_MASTER order by 1"),
              (std::vector<std::string>{"B001|W", "B002|Y", "B003|Y", "B004|Y", "B005|Y"}));
    EXPECT_EQ(store.serverRows("select count(*) from SAL_SUB where MASTERBILLID = 'B001'"),
              std::vector<std::string>{"2"});
    const std::string log = store.diagFile("DataUpload.log").value_or("");
    EXPECT_TRUE(contains(log,
                         "master bills SAL_MASTER: 'B001' changed at the store while it was "
                         "sent: 3 lines now, 2 sent; left W"))
        << log;

    store.writeGatewaySettings(store.serverPort());
    const ProcessResult again = store.run({"B001", kQuietDay, "0"});
    EXPECT_EQ(again.status.describe(), "exit 0") << again.err;
    EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'Y'"),
              std::vector<std::string>{"5"});
    EXPECT_EQ(store.serverRows("select MASTERBILLID, LINE_NO from SAL_SUB where MASTERBILLID = "
                               "'B001' order by 2"),
              (std::vector<std::string>{"B001|1", "B001|2", "B001|3"}));
}

// The server's reply to the confirmation's first question, and the bills' reply to everything
// else, through a relay in front of the trial server.
class ConfirmationRewriter {
  public:
    ConfirmationRewriter(int serverPort, std::string reply)
        : serverPort_(serverPort),
          reply_(std::move(reply)),
          server_([this](HostileServer::Peer& peer) {
              const bool confirmation =
                  peer.request().find("SELECT MASTERBILLID FROM SAL_MASTER") != std::string::npos;
              peer.send(confirmation ? reply_ : roundTrip(serverPort_, peer.request()));
          }) {}
    int port() const { return server_.port(); }

  private:
    int serverPort_;
    std::string reply_;
    HostileServer server_;
};

std::string packetWithField(const std::string& field, const std::string& value) {
    RowSet rows;
    rows.assign({{field}}, {{Cell::of(value)}});
    return platform::writeDataPacket(rows);
}

// A confirmation that fails leaves the bills "W", as a failed script does, and the day goes on
// in the same cycle and is verified; the program closes saying that bills are pending.
TEST(MasterBills, AConfirmationThatFailsLeavesTheBillsPendingAndTheDayGoesOn) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::string rewritten;  // the confirmation's reply, when not the trial server's
        const char* logged;
    } cases[] = {
        {"status 500",
         {"--fault", "status:500@query#2"},
         "",
         "master bills SAL_MASTER: the server could not be asked which bills it holds: no answer "
         "(the connection box says why); left W"},
        {"a reply without the field",
         {},
         okReply(packetWithField("BILL_NO", "B001")),
         "master bills SAL_MASTER: the server could not be asked which bills it holds: the "
         "server's reply has no MASTERBILLID field (SAL_MASTER); left W"},
        {"an error reply",
         {},
         okReply("<RESULT>Dynamic SQL Error</RESULT>"),
         "master bills SAL_MASTER: the server could not be asked which bills it holds: the reply "
         "was <RESULT>Dynamic SQL Error</RESULT>; left W"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture store;
        addBills(store, kSal);
        store.execLocal(
            "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/15', "
            "'0100001', '01')");
        store.startServer(c.faults);
        std::optional<ConfirmationRewriter> rewriter;
        if (!c.rewritten.empty()) {
            rewriter.emplace(store.serverPort(), c.rewritten);
            store.writeGatewaySettings(rewriter->port());
        }
        const ProcessResult first = store.run({"B001", "2026/12/15", "0"});
        EXPECT_EQ(first.status.describe(), "exit 3") << first.err;
        EXPECT_TRUE(contains(first.err,
                             "Bills pending: 4 of 4 master bills of SAL_MASTER not "
                             "confirmed on the server; they stay W and go with the "
                             "next run\n"))
            << first.err;
        EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'W'"),
                  std::vector<std::string>{"4"});
        // The bills are on the server; only the word that they are is missing.
        EXPECT_EQ(store.serverRows("select count(*) from SAL_MASTER"),
                  std::vector<std::string>{"4"});
        EXPECT_EQ(store.serverRows("select SAL_NO from POS_MASTER"),
                  std::vector<std::string>{"0100001"});
        const std::string log = store.diagFile("DataUpload.log").value_or("");
        EXPECT_TRUE(contains(log, c.logged)) << log;
        EXPECT_TRUE(contains(log, "status box checked")) << log;
        EXPECT_FALSE(contains(log, "not confirmed on the server, left W")) << log;

        rewriter.reset();
        store.stopServer();
        store.startServer();
        const ProcessResult again = store.run({"B001", "2026/12/15", "0"});
        EXPECT_EQ(again.status.describe(), "exit 0") << again.err;
        EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD = 'Y'"),
                  std::vector<std::string>{"5"});
    }
}

}  // namespace
}  // namespace du::test
