// A day's sales from the store's database to the server's, verified by counts, through the
// built program and the trial server.
#include <gtest/gtest.h>

#include "gateway/multipart.h"
#include "packet/writer.h"
#include "tests/support/recording_server.h"
#include "tests/support/store_fixture.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDay = "2026/12/15";

// A day of sales at till 01 in all six tables, and a sale of the day before that stays home.
void addSalesDay(StoreFixture& store) {
    const char* masters[] = {"POS_MASTER", "POS_MASTERS"};
    for (const char* table : masters) {
        store.execLocal(std::string("insert into ") + table +
                        " (SAL_DATE, SAL_NO, MCH_NO, SAL_TIME, CASHIER_ID, CUST_NAME, ITEM_QTY, "
                        "TOTAL_AMT, TAX_AMT, PAY_TYPE, MEMO) values ('2026/12/15', '0100001', "
                        "'01', '2026-12-15 09:15:30', 'C7', '  Mr. O''Neil; 5% off  ', 2, "
                        "1234.5, 61.73, 1, 'memo line')");
        store.execLocal(std::string("insert into ") + table +
                        " (SAL_DATE, SAL_NO, MCH_NO, SAL_TIME, CUST_NAME, TOTAL_AMT) values "
                        "('2026/12/15', '0100002', '01', '2026-12-15 00:00:00', "
                        "'\xA4\x61\xB3\x5C\xA4\xE5', NULL)");
        store.execLocal(std::string("insert into ") + table +
                        " (SAL_DATE, SAL_NO, MCH_NO, CUST_NAME) values ('2026/12/14', "
                        "'0100009', '01', 'yesterday')");
    }
    const char* details[] = {"POS_SUB", "POS_SUBS"};
    for (const char* table : details) {
        for (const char* sale : {"0100001", "0100002"}) {
            for (int line = 1; line <= 2; ++line) {
                store.execLocal(std::string("insert into ") + table +
                                " (SAL_DATE, SAL_NO, LINE_NO, GOODS_ID, GOODS_NAME, QTY, PRICE, "
                                "AMOUNT, DISC_RATE) values ('2026/12/15', '" +
                                sale + "', " + std::to_string(line) + ", 'G" +
                                std::to_string(line) +
                                "', '100%% juice', 3, 12.3456, 37.04, 0.000001)");
            }
        }
        store.execLocal(std::string("insert into ") + table +
                        " (SAL_DATE, SAL_NO, LINE_NO, GOODS_ID) values ('2026/12/14', '0100009', "
                        "1, 'OLD')");
    }
    store.execLocal(
        "insert into POS_MASTERD (SAL_DATE, SAL_NO, MCH_NO, VOID_REASON, TOTAL_AMT) "
        "values ('2026/12/15', '0100003', '01', 'wrong item', 10)");
    store.execLocal(
        "insert into POS_SUBD (SAL_DATE, SAL_NO, LINE_NO, GOODS_ID, QTY) values "
        "('2026/12/15', '0100003', 1, 'G9', 1)");
}

const char* kTables[] = {"POS_MASTER", "POS_SUB",     "POS_MASTERS",
                         "POS_SUBS",   "POS_MASTERD", "POS_SUBD"};

std::string countOf(StoreFixture& store, bool server, const std::string& table,
                    const std::string& date) {
    const std::string sql = "select count(*) from " + table + " where SAL_DATE = '" + date + "'";
    return (server ? store.serverRows(sql) : store.localRows(sql)).at(0);
}

// What the script list holds after a full run: the count query of the voided lines, for the
// till found in the first pair ("%%" is how the form template writes the one "%").
std::string lastCountQuery(const std::string& till) {
    return "select SAL_DATE, SAL_NO from POS_SUBD\r\n"
           " where SAL_DATE = '2026/12/15'\r\n"
           " and SAL_NO like '" +
           till + "%%'\r\n";
}

TEST(DatedUpload, TheDayArrivesValueByValueIsVerifiedAndTheProgramCloses) {
    StoreFixture store;
    addSalesDay(store);
    store.startServer();

    const ProcessResult result = store.run({"", kDay, ""});
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err;
    EXPECT_EQ(result.err, "");
    // One store check, three scripts, six counts; the closing cycle asks nothing.
    EXPECT_EQ(store.serverRequests("sql_scripts.php"), 3) << store.serverLog();
    EXPECT_EQ(store.serverRequests("index.php"), 7) << store.serverLog();

    for (const char* table : kTables) {
        EXPECT_EQ(countOf(store, true, table, kDay), countOf(store, false, table, kDay)) << table;
        EXPECT_EQ(countOf(store, true, table, "2026/12/14"), "0") << table;
    }
    // Texts trimmed, ";" as "-", percent signs and Big5 bytes as stored, the time left out at
    // midnight, a null amount as 0, the memo kept and the binary blob not sent.
    EXPECT_EQ(store.serverRows("select SAL_NO, MCH_NO, SAL_TIME, CASHIER_ID, CUST_NAME, "
                               "ITEM_QTY, TOTAL_AMT, TAX_AMT, PAY_TYPE, MEMO, SIGNATURE from "
                               "POS_MASTER order by SAL_NO"),
              (std::vector<std::string>{
                  "0100001|01|2026/12/15 09:15:30|C7    |Mr. O'Neil- 5% off|2|1234.5|61.73|1|"
                  "memo line|<null>",
                  "0100002|01|2026/12/15|<null>|\xA4\x61\xB3\x5C\xA4\xE5|0|0|0|0|<null>|"
                  "<null>"}));
    EXPECT_EQ(store.serverRows("select GOODS_NAME, QTY, PRICE, AMOUNT, DISC_RATE from POS_SUBS "
                               "where SAL_NO = '0100002' and LINE_NO = 2"),
              std::vector<std::string>{"100%% juice|3|12.3456|37.04|1E-6"});
    EXPECT_EQ(store.serverRows("select VOID_REASON, TOTAL_AMT from POS_MASTERD"),
              std::vector<std::string>{"wrong item|10"});

    // The first pair's script as it was sent, and the last count query, are left for support.
    const auto possql = store.diagFile("possql.txt");
    ASSERT_TRUE(possql.has_value());
    EXPECT_EQ(possql->rfind("delete from POS_MASTER where SAL_DATE = '2026/12/15'\r\n"
                            " AND SAL_NO = '0100001';\r\n"
                            "delete from POS_SUB where SAL_DATE = '2026/12/15'\r\n"
                            " AND SAL_NO = '0100001';\r\n"
                            "INSERT INTO POS_MASTER(SAL_DATE,SAL_NO,MCH_NO,SAL_TIME,",
                            0),
              0u)
        << *possql;
    EXPECT_EQ(store.diagFile("uploaderr.txt").value_or(""), lastCountQuery("01"));
    EXPECT_EQ(store.diagFile("message.txt").value_or(""), "success\r\n");
}

TEST(DatedUpload, ASecondRunReplacesTheDayInsteadOfAddingToIt) {
    StoreFixture store;
    addSalesDay(store);
    // Receipt numbers that the inserts store otherwise than they stand at the store (a
    // percent sign, a ";" that becomes "-", spaces trimmed): their deletes must find what
    // their inserts stored, or every run adds the sale once more.
    for (const char* saleNo : {"01%0003", "01;0004", " 010005 "}) {
        store.execLocal(std::string("insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values "
                                    "('2026/12/15', '") +
                        saleNo + "', '01')");
        store.execLocal(std::string("insert into POS_SUB (SAL_DATE, SAL_NO, LINE_NO) values "
                                    "('2026/12/15', '") +
                        saleNo + "', 1)");
    }
    store.startServer();
    ASSERT_TRUE(store.run({"", kDay, ""}).status.success());
    const auto before = store.serverRows("select * from POS_SUB order by SAL_NO, LINE_NO");
    // The store corrects a line and runs again.
    store.execLocal("update POS_SUB set QTY = 4 where SAL_NO = '0100001' and LINE_NO = 1");
    const ProcessResult again = store.run({"", kDay, ""});
    ASSERT_EQ(again.status.describe(), "exit 0") << again.err;
    const auto after = store.serverRows("select * from POS_SUB order by SAL_NO, LINE_NO");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    EXPECT_EQ(store.serverRows("select QTY from POS_SUB where SAL_NO = '0100001' and LINE_NO = 1"),
              std::vector<std::string>{"4"});
    EXPECT_EQ(store.serverRows("select SAL_NO from POS_MASTER where SAL_NO like '01\\%%' "
                               "escape '\\'"),
              std::vector<std::string>{"01%0003"});
    for (const char* table : {"POS_MASTER", "POS_SUB"}) {
        EXPECT_EQ(store.serverRows(std::string("select SAL_NO, count(*) from ") + table +
                                   " where SAL_NO in ('01-0004', '010005') group by SAL_NO"),
                  (std::vector<std::string>{"01-0004|1", "010005|1"}))
            << table;
    }
}

// A server that loses one row of a table as soon as it is stored: the server ends short.
std::string losesRowOf(const std::string& table, const std::string& saleNo) {
    return "create trigger LOSE_ONE for " + table + " after insert as begin if (new.SAL_NO = '" +
           saleNo + "') then delete from " + table + " where SAL_NO = new.SAL_NO; end";
}

// A row of the date and till that the store does not have: the server ends over.
std::string extraRowOf(const std::string& table) {
    const bool isMaster = table.find("MASTER") != std::string::npos;
    return "insert into " + table + " (SAL_DATE, SAL_NO" + (isMaster ? "" : ", LINE_NO") +
           ") values ('2026/12/15', '0199999'" + (isMaster ? "" : ", 1") + ")";
}

TEST(DatedUpload, OnlyRowsMissingOnTheServerOrAnyMismatchOfTheVoidedSalesHoldTheClosing) {
    struct Case {
        const char* what;
        std::string serverStatement;
        bool closes;
    };
    const Case cases[] = {
        {"server short in pair 1", losesRowOf("POS_SUB", "0100002"), false},
        {"server short in pair 2", losesRowOf("POS_MASTERS", "0100001"), false},
        {"server short in pair 3", losesRowOf("POS_SUBD", "0100003"), false},
        {"server over in pair 1", extraRowOf("POS_MASTER"), true},
        {"server over in pair 2", extraRowOf("POS_SUBS"), true},
        {"server over in pair 3", extraRowOf("POS_SUBD"), false},
    };
    for (const Case& c : cases) {
        StoreFixture store;
        addSalesDay(store);
        store.execServer(c.serverStatement);
        store.startServer();
        if (c.closes) {
            const ProcessResult result = store.run({"", kDay, ""});
            EXPECT_EQ(result.status.describe(), "exit 0") << c.what << "\n" << result.err;
            EXPECT_EQ(store.serverRequests("sql_scripts.php"), 3) << c.what;
            continue;
        }
        auto program = store.start({"", kDay, ""});
        EXPECT_TRUE(program->waitForOutput(
            [&](const std::string&, const std::string&) {
                return store.serverRequests("sql_scripts.php") >= 6;  // the day sent twice
            },
            60s))
            << c.what << " " << program->stderrText();
        EXPECT_TRUE(program->running()) << c.what << " must not be taken as verified";
        program->stop();
        EXPECT_EQ(program->stderrText(), "") << c.what;
    }
}

TEST(DatedUpload, ASecondTillInTheStoreDatabaseIsSentButNotCountedAgainstTheFirst) {
    StoreFixture store;
    addSalesDay(store);  // till 01 comes first: the server counts '01%'
    store.execLocal(
        "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/15', "
        "'0200001', '02')");
    store.execLocal(
        "insert into POS_SUB (SAL_DATE, SAL_NO, LINE_NO) values ('2026/12/15', "
        "'0200001', 1)");
    store.startServer();
    const ProcessResult result = store.run({"", kDay, ""});
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err;
    EXPECT_EQ(store.serverRows("select SAL_NO from POS_SUB where SAL_NO starting with '02'"),
              std::vector<std::string>{"0200001"});
    EXPECT_EQ(store.diagFile("uploaderr.txt").value_or(""), lastCountQuery("01"));
}

TEST(DatedUpload, WithoutSalesInTheFirstPairEveryTillOfTheDateIsCounted) {
    StoreFixture store;
    store.execLocal(
        "insert into POS_MASTERS (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/15', "
        "'0200001', '02')");
    store.execLocal(
        "insert into POS_SUBS (SAL_DATE, SAL_NO, LINE_NO) values ('2026/12/15', "
        "'0200001', 1)");
    store.startServer();
    const ProcessResult result = store.run({"", kDay, ""});
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err;
    // Pair 3 has no rows: its script is not sent.
    EXPECT_EQ(store.serverRequests("sql_scripts.php"), 2);
    EXPECT_EQ(store.serverRows("select SAL_NO from POS_MASTERS"),
              std::vector<std::string>{"0200001"});
    EXPECT_EQ(store.diagFile("uploaderr.txt").value_or(""), lastCountQuery(""));
    EXPECT_EQ(store.diagFile("possql.txt").value_or("missing"), "");
}

TEST(DatedUpload, AScriptTheServerRejectsStopsTheUploadAtThatPair) {
    StoreFixture store;
    addSalesDay(store);
    // The server's second pair cannot take the store's rows.
    store.execServer("alter table POS_MASTERS drop CUST_NAME");
    store.startServer();
    const ProcessResult result = store.run({"", kDay, ""});
    EXPECT_EQ(result.status.describe(), "exit 1");
    EXPECT_EQ(result.err, "Message: 銷售上傳失敗..!\n");
    EXPECT_EQ(store.serverRequests("sql_scripts.php"), 2) << "pair 3 is not touched";
    EXPECT_EQ(countOf(store, true, "POS_MASTER", kDay), "2");
    EXPECT_EQ(countOf(store, true, "POS_SUBS", kDay), "0") << "the failed script rolled back";
    // The failed script is left for support.
    EXPECT_EQ(store.diagFile("uploaderr.txt").value_or("").rfind("delete from POS_MASTERS ", 0),
              0u);
    EXPECT_EQ(store.diagFile("message.txt").value_or("").find("success"), std::string::npos);
}

// The central server as a test double: the store check and counts answered with a packet of
// one row, and the script posts answered as the test says.
class FaultyServer {
  public:
    explicit FaultyServer(std::vector<std::string> scriptReplies)
        : scriptReplies_(std::move(scriptReplies)),
          server_([this](const std::string& request) { return answer(request); }) {}

    int port() const { return server_.port(); }
    std::vector<std::string> requests() const { return server_.requests(); }

  private:
    std::string answer(const std::string& request) {
        if (request.find("sql_scripts.php") != std::string::npos) {
            const std::string body =
                scripts_ < scriptReplies_.size() ? scriptReplies_[scripts_] : "success";
            ++scripts_;
            return body.empty() ? "" : http(body);
        }
        RowSet row;
        row.assign({{"UPLOAD_YN", FieldType::ftString}}, {{Cell::of("Y")}});
        return http(platform::writeDataPacket(row));
    }
    static std::string http(const std::string& body) {
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }

    std::vector<std::string> scriptReplies_;
    std::size_t scripts_ = 0;
    RecordingServer server_;
};

// The "sql" field of a recorded form post.
std::string sqlField(const std::string& request) {
    const std::string head = "name=\"sql\"\r\n\r\n";
    const std::size_t begin = request.find(head) + head.size();
    const std::size_t end = request.rfind("\r\n\r\n--");
    return request.substr(begin, end - begin);
}

TEST(DatedUpload, AConnectionProblemInPairTwoShowsBothMessagesAndKeepsTheScript) {
    StoreFixture store;
    addSalesDay(store);
    FaultyServer server({"success", ""});  // the second script post gets no answer
    store.writeGatewaySettings(server.port());
    const ProcessResult result = store.run({"", kDay, ""});
    EXPECT_EQ(result.status.describe(), "exit 1");
    EXPECT_EQ(result.err, "Message: Connection problem! \nMessage: 銷售上傳失敗..!\n");
    EXPECT_EQ(store.diagFile("messageerr.txt").value_or(""), "Connection problem!\r\n");

    const auto requests = server.requests();
    // Store check, pair 1 script and counts, pair 2 script; nothing of pair 3.
    ASSERT_EQ(requests.size(), 5u);
    // The first pair's file holds the script as composed; the wire carries it with the
    // doubled percent signs halved once.
    const std::string possql = store.diagFile("possql.txt").value_or("");
    EXPECT_EQ(sqlField(requests[1]), applyFormFieldTemplate("sql", possql));
    EXPECT_NE(possql.find("'Mr. O''Neil- 5%%%% off'"), std::string::npos) << possql;
    // The failed script of pair 2 is left as composed.
    EXPECT_EQ(applyFormFieldTemplate("sql", store.diagFile("uploaderr.txt").value_or("")),
              sqlField(requests[4]));
    EXPECT_EQ(sqlField(requests[4]).rfind("delete from POS_MASTERS ", 0), 0u);
}

}  // namespace
}  // namespace du::test
