// The trial server as a program: started on a free loopback port with its own embedded
// database, fed the multipart posts the client writes, its database read back between posts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/row_set.h"
#include "packet/data_packet.h"
#include "tests/support/firebird_fixture.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kUser = "STORE01";
const std::string kPassword = "se%cret";
const std::string kBig5Name = "\xA4\x61\xB3\x5C\xA5\x78";  // 0x61 and 0x5C as trail bytes

struct HttpReply {
    int status = 0;
    std::string body;
};

// The client's form: each field "--" boundary, its header, a blank line, the text and CR LF;
// then one CR LF more before the closing boundary.
std::string multipartBody(const std::string& boundary, const Fields& fields) {
    std::string body;
    for (const auto& [name, text] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + text + "\r\n";
    }
    return body + "\r\n--" + boundary + "--\r\n";
}

// One HTTP/1.0 request on a new connection, read to the end of the connection.
HttpReply send(int port, const std::string& request) {
    const std::string raw = roundTrip(port, request);
    const std::size_t headerEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 7, "HTTP/1.") != 0 || headerEnd == std::string::npos) {
        throw std::runtime_error("not an HTTP reply: " + raw.substr(0, 200));
    }
    return {std::stoi(raw.substr(9, 3)), raw.substr(headerEnd + 4)};
}

HttpReply post(int port, const std::string& target, const Fields& fields) {
    const std::string boundary = "--------011524093015123";
    const std::string body = multipartBody(boundary, fields);
    return send(port, "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                          "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nAccept: text/html, */*\r\nAccept-Encoding: big5\r\n"
                          "User-Agent: Mozilla/4.0 (compatible; Indy Library)\r\n\r\n" +
                          body);
}

class TrialServer : public ::testing::Test {
  protected:
    void SetUp() override {
        database_ = createDatabase(dir_.path());
        openDatabase(database_)->execute(
            "INSERT INTO STOCK_ITEM (STOCK_ID, STOCK_NAME, UPLOAD_YN) VALUES ('S001', '" +
            kBig5Name + "', 'Y')");
        server_ = std::make_unique<Process>(
            binPath("trial_server"),
            std::vector<std::string>{"--port", "0", "--database", database_, "--user", kUser,
                                     "--password", kPassword, "--driver", "ado",
                                     "--idle-close", "0"});
        port_ = std::stoi(server_->firstStdoutLine(30s));
    }

    HttpReply query(const std::string& sql, const std::string& password = kPassword) {
        // The URL's credentials are wrong on purpose: the form fields are what count.
        return post(port_, "/Vumo/ado/index.php?user_name=X&password=Y",
                    {{"user_name", kUser}, {"password", password}, {"sql", sql}});
    }

    HttpReply script(const std::string& sql, const std::string& password = kPassword) {
        return post(port_, "/Vumo/ado/sql_scripts.php?user_name%3D" + kUser + "&pass_word%3DY",
                    {{"user_name", kUser}, {"password", password}, {"sql", sql}});
    }

    // What the server's database holds now, read while the server runs.
    RowSet select(const std::string& sql) {
        RowSet rows;
        openDatabase(database_)->query(sql, rows);
        return rows;
    }

    TempDir dir_;
    std::string database_;
    std::unique_ptr<Process> server_;
    int port_ = 0;
};

TEST_F(TrialServer, QueryAnswersWithADataPacketOfTheRows) {
    const HttpReply reply =
        query("SELECT STOCK_ID, STOCK_NAME, UPLOAD_YN FROM STOCK_ITEM WHERE STOCK_ID='S001' ");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.rfind("<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET", 0), 0u);
    RowSet rows;
    platform::loadDataPacket(reply.body, rows);
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.fieldByName("UPLOAD_YN").asString(), "Y");
    EXPECT_EQ(rows.fieldByName("STOCK_NAME").asString(), kBig5Name);

    const HttpReply none = query("SELECT UPLOAD_YN FROM STOCK_ITEM WHERE STOCK_ID='S999'");
    platform::loadDataPacket(none.body, rows);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(rows.fieldCount(), 1u);

    const HttpReply count = query("SELECT COUNT(*) AS N FROM STOCK_ITEM;");
    platform::loadDataPacket(count.body, rows);
    EXPECT_EQ(rows.fieldByName("N").asString(), "1");
}

TEST_F(TrialServer, QueryRefusedWithAResultReply) {
    const std::pair<const char*, HttpReply> cases[] = {
        {"wrong password", query("SELECT * FROM STOCK_ITEM", "secret")},
        {"no login fields",
         post(port_, "/Vumo/ado/index.php", {{"sql", "SELECT 1 FROM RDB$DATABASE"}})},
        {"unknown table", query("SELECT * FROM NO_SUCH_TABLE")},
        {"not SQL", query("HELLO")},
    };
    for (const auto& [what, reply] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.rfind("<RESULT>", 0), 0u) << reply.body;
        EXPECT_EQ(reply.body.find("DATAPACKET"), std::string::npos);
    }
}

TEST_F(TrialServer, ScriptStatementsLandInOneGo) {
    // As the client lays a script out: DELETEs, then INSERT lines each followed by a ";" line.
    // A ";" inside a literal and doubled quotes stay in the value; "%%" is one "%".
    const std::string sql =
        "DELETE FROM POS_MASTER WHERE SAL_DATE='2024/01/02' AND CUST_NAME<>'x;y';\r\n"
        "INSERT INTO POS_MASTER(SAL_DATE,SAL_NO,CUST_NAME,TOTAL_AMT) "
        "values('2024/01/02','0001','O''Neil; 50%% off',12.5)\r\n;\r\n"
        "INSERT INTO POS_MASTER(SAL_DATE,SAL_NO,CUST_NAME,TOTAL_AMT) "
        "values('2024/01/02','0002','" +
        kBig5Name +
        "''',NULL)\r\n;\r\n"
        " ;\r\n;;\r\n"
        "UPDATE STOCK_ITEM SET STOCK_NAME='100%%;''' WHERE STOCK_ID='S001'\r\n";
    const HttpReply reply = script(sql);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "success");

    RowSet rows = select("SELECT SAL_NO, CUST_NAME, TOTAL_AMT FROM POS_MASTER ORDER BY SAL_NO");
    ASSERT_EQ(rows.rowCount(), 2u);
    EXPECT_EQ(rows.fieldByName("CUST_NAME").asString(), "O'Neil; 50% off");
    EXPECT_EQ(rows.fieldByName("TOTAL_AMT").asFloat(), 12.5);
    rows.next();
    EXPECT_EQ(rows.fieldByName("CUST_NAME").asString(), kBig5Name + "'");
    EXPECT_TRUE(rows.fieldByName("TOTAL_AMT").isNull());
    EXPECT_EQ(select("SELECT STOCK_NAME FROM STOCK_ITEM").fieldByName("STOCK_NAME").asString(),
              "100%;'");

    // The DELETE of the next upload of the same day replaces the rows.
    EXPECT_EQ(script("DELETE FROM POS_MASTER WHERE SAL_DATE='2024/01/02';\r\n").body, "success");
    EXPECT_TRUE(select("SELECT * FROM POS_MASTER").isEmpty());
}

TEST_F(TrialServer, FailingStatementRollsTheWholeScriptBack) {
    const std::string insert =
        "INSERT INTO POS_MASTER(SAL_DATE,SAL_NO) values('2024/01/02','0001')\r\n;\r\n";
    const std::pair<const char*, std::string> cases[] = {
        {"unknown table named success",
         "DELETE FROM STOCK_ITEM;\r\n" + insert + "INSERT INTO \"success\" VALUES (1)\r\n;\r\n"},
        {"duplicate key", "DELETE FROM STOCK_ITEM;\r\n" + insert + insert},
        {"syntax error in the last statement", "DELETE FROM STOCK_ITEM;\r\n" + insert + "success"},
    };
    for (const auto& [what, sql] : cases) {
        SCOPED_TRACE(what);
        const HttpReply reply = script(sql);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.find("success"), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find("Statement 3 of 3"), std::string::npos) << reply.body;
        EXPECT_TRUE(select("SELECT * FROM POS_MASTER").isEmpty());
        EXPECT_EQ(select("SELECT * FROM STOCK_ITEM").rowCount(), 1u);
    }
}

TEST_F(TrialServer, EmptyScriptSucceedsAndAWrongLoginStoresNothing) {
    EXPECT_EQ(script("").body, "success");
    EXPECT_EQ(script("\r\n \r\n;\r\n").body, "success");

    const HttpReply refused = script("DELETE FROM STOCK_ITEM;\r\n", "wrong");
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.body.find("success"), std::string::npos);
    EXPECT_FALSE(refused.body.empty());
    EXPECT_EQ(select("SELECT * FROM STOCK_ITEM").rowCount(), 1u);
}

TEST_F(TrialServer, LargeScriptInOneTransaction) {
    constexpr int kRows = 20000;
    std::string sql = "DELETE FROM POS_SUB WHERE SAL_DATE='2024/01/02';\r\n";
    const std::string name(40, 'n');
    for (int i = 0; i < kRows; ++i) {
        sql +=
            "INSERT INTO POS_SUB(SAL_DATE,SAL_NO,LINE_NO,GOODS_NAME,QTY,PRICE) values("
            "'2024/01/02','0001'," +
            std::to_string(i) + ",'" + name + "',1,12.5)\r\n;\r\n";
    }
    ASSERT_GT(sql.size(), 2'000'000u);
    EXPECT_EQ(script(sql).body, "success");
    const HttpReply count =
        query("SELECT COUNT(*) AS N FROM POS_SUB WHERE SAL_DATE LIKE '2024/01/02%'");
    RowSet rows;
    platform::loadDataPacket(count.body, rows);
    EXPECT_EQ(rows.fieldByName("N").asString(), std::to_string(kRows));
}

TEST_F(TrialServer, OtherPathsAreNotFound) {
    const Fields login = {{"user_name", kUser}, {"password", kPassword}, {"sql", "SELECT 1"}};
    for (const std::string target :
         {"/Vumo/odbc/index.php", "/Vumo/ado/other.php", "/index.php", "/Vumo/ado/"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(post(port_, target, login).status, 404);
    }
    EXPECT_EQ(send(port_, "GET /Vumo/ado/index.php HTTP/1.0\r\n\r\n").status, 404);
}

TEST_F(TrialServer, LogsEachRequestWithoutThePasswordAndEndsOnSigterm) {
    query("SELECT * FROM STOCK_ITEM");
    query("SELECT * FROM STOCK_ITEM", "wrong");
    script("DELETE FROM POS_MASTER;\r\n");
    post(port_, "/Vumo/x/index.php", {{"user_name", kUser}, {"password", kPassword}});

    const ExitStatus status = server_->stop(10s);
    EXPECT_TRUE(status.success()) << status.describe();
    const std::string log = server_->stderrText();
    EXPECT_NE(log.find("index.php: 1 rows"), std::string::npos) << log;
    EXPECT_NE(log.find("index.php: login failed"), std::string::npos) << log;
    EXPECT_NE(log.find("sql_scripts.php: 1 statements"), std::string::npos) << log;
    EXPECT_NE(log.find("/Vumo/x/index.php: 404"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

}  // namespace
}  // namespace du::test
