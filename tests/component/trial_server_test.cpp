// The trial server as a program: started on a free loopback port with its own embedded
// database, fed the multipart posts the client writes, its database read back between posts.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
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

const std::string kBoundary = "--------011524093015123";

// The client's request head for a multipart body of `length` bytes.
std::string postHead(int port, const std::string& target, std::uint64_t length) {
    return "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
           "\r\nContent-Length: " + std::to_string(length) +
           "\r\nAccept: text/html, */*\r\nAccept-Encoding: big5\r\n"
           "User-Agent: Mozilla/4.0 (compatible; Indy Library)\r\n\r\n";
}

std::string postRequest(int port, const std::string& target, const Fields& fields) {
    const std::string body = multipartBody(kBoundary, fields);
    return postHead(port, target, body.size()) + body;
}

HttpReply post(int port, const std::string& target, const Fields& fields) {
    return send(port, postRequest(port, target, fields));
}

// The URLs as the program composes them for the login, from the settings file's text (where
// the password's "%" is "%%"): the query endpoint's as it is, the script endpoint's
// percent-encoded ("=" and "%" among the encoded bytes).
const std::string kQueryTarget = "/Vumo/ado/index.php?user_name=" + kUser + "&password=se%%cret";
const std::string kScriptTarget =
    "/Vumo/ado/sql_scripts.php?user_name%3D" + kUser + "&pass_word%3Dse%25%25cret";

// Sends `head`, then `body` and as much filler after it as `fill` says while the server takes
// it, and returns all the server answers: the answer is read as soon as it starts, and the
// sending stops there. Nothing for 30 s from the server ends it too.
std::string streamPost(int port, const std::string& head, const std::string& body,
                       std::uint64_t fill) {
    const int fd = connectLoopback(port);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const std::string filler(1 << 20, 'x');
    std::string pending = head + body;
    std::size_t offset = 0;
    bool sending = true;
    std::string reply;
    for (;;) {
        if (sending && offset == pending.size()) {
            const std::uint64_t next = std::min<std::uint64_t>(fill, filler.size());
            fill -= next;
            pending.assign(filler, 0, next);
            offset = 0;
            sending = next > 0;
        }
        pollfd entry{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&entry, 1, 30000) <= 0) break;
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[16384];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            reply.append(chunk, static_cast<std::size_t>(n));
            sending = false;
        } else if ((entry.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(fd, pending.data() + offset, pending.size() - offset,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                offset += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EINTR)
                sending = false;
        }
    }
    return reply;
}

// The most memory the process has held (VmHWM), in bytes.
std::uint64_t peakMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    throw std::runtime_error("no VmHWM for process " + std::to_string(pid));
}

class TrialServer : public ::testing::Test {
  protected:
    void SetUp() override {
        database_ = createDatabase(dir_.path());
        openDatabase(database_)->execute(
            "INSERT INTO STOCK_ITEM (STOCK_ID, STOCK_NAME, UPLOAD_YN) VALUES ('S001', '" +
            kBig5Name + "', 'Y')");
        startServer({});
    }

    void startServer(const std::vector<std::string>& extraArgs) {
        std::vector<std::string> args{"--port",   "0",   "--database",   database_,
                                      "--user",   kUser, "--password",   kPassword,
                                      "--driver", "ado", "--idle-close", "0"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        server_.reset();
        server_ = std::make_unique<Process>(binPath("trial_server"), args);
        port_ = std::stoi(server_->firstStdoutLine(30s));
    }

    HttpReply query(const std::string& sql, const std::string& password = kPassword,
                    const std::string& target = kQueryTarget) {
        return post(port_, target, {{"user_name", kUser}, {"password", password}, {"sql", sql}});
    }

    HttpReply script(const std::string& sql, const std::string& password = kPassword,
                     const std::string& target = kScriptTarget) {
        return post(port_, target, {{"user_name", kUser}, {"password", password}, {"sql", sql}});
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
        {"wrong password in the URL only",
         query("SELECT * FROM STOCK_ITEM", kPassword,
               "/Vumo/ado/index.php?user_name=" + kUser + "&password=secret")},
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

    const std::string wrongUrl =
        "/Vumo/ado/sql_scripts.php?user_name%3D" + kUser + "&pass_word%3DY";
    for (const HttpReply& refused : {script("DELETE FROM STOCK_ITEM;\r\n", "wrong"),
                                     script("DELETE FROM STOCK_ITEM;\r\n", kPassword, wrongUrl)}) {
        EXPECT_EQ(refused.status, 200);
        EXPECT_EQ(refused.body.find("success"), std::string::npos);
        EXPECT_FALSE(refused.body.empty());
    }
    EXPECT_EQ(select("SELECT * FROM STOCK_ITEM").rowCount(), 1u);
}

// A wrong login is answered before the body is read when the URL or the form's first fields
// show it, with the very bytes of the reply to a form read whole.
TEST_F(TrialServer, AWrongLoginIsAnsweredAlikeWhereverItShows) {
    const std::string queryRefused =
        "HTTP/1.1 200 OK\r\nContent-Length: 58\r\nContent-Type: text/html\r\n"
        "Keep-Alive: timeout=5, max=5\r\n\r\n"
        "<RESULT>Login failed: wrong user name or password</RESULT>";
    const std::string scriptRefused =
        "HTTP/1.1 200 OK\r\nContent-Length: 41\r\nContent-Type: text/html\r\n"
        "Keep-Alive: timeout=5, max=5\r\n\r\nLogin failed: wrong user name or password";
    const Fields right = {{"user_name", kUser}, {"password", kPassword}, {"sql", "SELECT 1"}};
    const Fields wrong = {{"user_name", kUser}, {"password", "se%cre"}, {"sql", "SELECT 1"}};
    const Fields sqlFirst = {{"sql", "SELECT 1"}, {"user_name", kUser}, {"password", "x"}};
    const struct {
        const char* what;
        std::string target;
        Fields fields;
        const std::string& reply;
    } cases[] = {
        {"query: the URL", "/Vumo/ado/index.php?user_name=" + kUser + "&password=se%%cre", right,
         queryRefused},
        {"query: the form", kQueryTarget, wrong, queryRefused},
        {"query: the form, no login in the URL", "/Vumo/ado/index.php", wrong, queryRefused},
        {"query: the form, its script first", "/Vumo/ado/index.php", sqlFirst, queryRefused},
        {"script: the URL", "/Vumo/ado/sql_scripts.php?user_name%3DX&pass_word%3Dse%25%25cret",
         right, scriptRefused},
        {"script: the form", kScriptTarget, wrong, scriptRefused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundTrip(port_, postRequest(port_, c.target, c.fields)), c.reply) << c.what;
    }
}

// Bodies far beyond any script: one with a wrong login is refused while it is still on its
// way, without the server holding it; one larger than the server takes is refused from its
// announced length, before any of it was sent.
TEST_F(TrialServer, HugeBodiesAreRefusedWithoutBeingHeld) {
    constexpr std::uint64_t kAnnounced = 900ull << 20;  // within the default limit
    constexpr std::uint64_t kStreamed = 600ull << 20;
    const std::string sqlField =
        "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"sql\"\r\n\r\n";
    const std::string wrongLogin =
        "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"user_name\"\r\n\r\n" +
        kUser + "\r\n--" + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nwrong\r\n" + sqlField;
    const struct {
        const char* what;
        std::string head;
        std::string body;  // then filler
        std::uint64_t fill;
        int status;
        std::string reply;
    } cases[] = {
        {"the URL's login is wrong",
         postHead(port_, "/Vumo/ado/sql_scripts.php?user_name%3D" + kUser + "&pass_word%3Dwrong",
                  kAnnounced),
         sqlField, kStreamed, 200, "Login failed: wrong user name or password"},
        {"the form's login is wrong, no login in the URL",
         postHead(port_, "/Vumo/ado/index.php", kAnnounced), wrongLogin, kStreamed, 200,
         "<RESULT>Login failed: wrong user name or password</RESULT>"},
        {"several GB announced", postHead(port_, kQueryTarget, 6ull << 30), "", 0, 413,
         "413 Payload Too Large"},
        {"a byte over the limit", postHead(port_, kScriptTarget, (1ull << 30) + 1), "", 0, 413,
         "413 Payload Too Large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string raw = streamPost(port_, c.head, c.body, c.fill);
        ASSERT_EQ(raw.rfind("HTTP/1.1 ", 0), 0u) << raw;
        EXPECT_EQ(std::stoi(raw.substr(9, 3)), c.status) << raw;
        EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), c.reply);
    }
    // Its code and a few buffers: far from one streamed body. A sanitized build's figure also
    // counts AddressSanitizer's quarantine of freed blocks (256 MB by default).
#ifdef DU_SANITIZED_BUILD
    constexpr std::uint64_t kBound = (200ull + 256) << 20;
#else
    constexpr std::uint64_t kBound = 200ull << 20;
#endif
    EXPECT_LT(peakMemory(server_->pid()), kBound);
    EXPECT_EQ(select("SELECT * FROM STOCK_ITEM").rowCount(), 1u);
}

// The bounds are its options: a body without a length is stopped once it passes --max-body,
// and a script that the fields held at once (--body-memory) leave no room for is refused, while
// one that fits goes.
TEST_F(TrialServer, BodyBoundsAreItsOptions) {
    startServer({"--max-body", "2", "--body-memory", "1"});
    const std::string filler = "\r\n" + std::string(100, ' ');
    std::string fits = "DELETE FROM STOCK_ITEM;\r\n";
    while (fits.size() < 700'000) fits += filler;
    std::string noRoom = fits;
    while (noRoom.size() < 1'500'000) noRoom += filler;

    const HttpReply refused = script(noRoom);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "503 Service Unavailable");
    EXPECT_EQ(select("SELECT * FROM STOCK_ITEM").rowCount(), 1u);

    // A field the server does not use is read past, not held, but counts towards the body.
    std::string chunked;
    const std::string body = multipartBody(
        kBoundary, {{"user_name", kUser}, {"password", kPassword}, {"note", noRoom + noRoom}});
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        const std::string piece = body.substr(at, 65536);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const std::string raw = streamPost(
        port_,
        "POST " + kScriptTarget +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nTransfer-Encoding: chunked"
            "\r\nContent-Type: multipart/form-data; boundary=" +
            kBoundary + "\r\n\r\n",
        chunked, 0);
    EXPECT_EQ(raw.rfind("HTTP/1.1 413 ", 0), 0u) << raw;

    EXPECT_EQ(script(fits).body, "success");
    EXPECT_TRUE(select("SELECT * FROM STOCK_ITEM").isEmpty());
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

// The head of a reply, and one header's value ("" when absent).
std::string headerOf(const std::string& raw, const std::string& name) {
    const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const std::size_t from = at + 4 + name.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

std::string insertOf(const std::string& store) {
    return "INSERT INTO SAL_MASTER(MASTERBILLID,STOCK_ID) values('B-" + store + "','" + store +
           "')\r\n;\r\n";
}

// Past --max-scripts, with no line to wait in, a script is sent home at once: 503 with a time to
// come back, while its body is still on its way. The scripts that run go on unaffected, queries
// are not limited, and the place is free again once a script ended.
TEST_F(TrialServer, ScriptsPastTheLimitAreSentHomeBeforeTheirBodyIsRead) {
    startServer({"--max-scripts", "1", "--line-wait", "0", "--fault", "delay:3000@script#1"});
    HttpReply held;
    std::thread first([&] { held = script(insertOf("S001")); });
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{first};
    ASSERT_TRUE(server_->waitForOutput(
        [](const std::string&, const std::string& log) {
            return log.find("holding the transaction before the commit") != std::string::npos;
        },
        30s))
        << server_->stderrText();

    // Announced 600 MB, of which the reply comes long before the end.
    const std::string raw =
        streamPost(port_, postHead(port_, kScriptTarget, 600ull << 20), "", 600ull << 20);
    ASSERT_EQ(raw.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << raw.substr(0, 300);
    EXPECT_GE(std::stoi(headerOf(raw, "Retry-After")), 1) << raw.substr(0, 300);
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "503 Service Unavailable");

    const HttpReply asked = query("SELECT STOCK_ID FROM STOCK_ITEM");
    EXPECT_EQ(asked.body.rfind("<?xml", 0), 0u) << asked.body;

    first.join();
    EXPECT_EQ(held.body, "success");
    EXPECT_EQ(script(insertOf("S002")).body, "success");
    EXPECT_EQ(select("SELECT MASTERBILLID FROM SAL_MASTER").rowCount(), 2u);
    EXPECT_NE(server_->stderrText().find("sql_scripts.php: 503, 1 scripts at once "
                                         "(--max-scripts), Retry-After: "),
              std::string::npos)
        << server_->stderrText();
}

// Past --max-scripts a script waits in the line with its body unread and runs once the place
// frees, its body's rate not asked of it meanwhile; past the line one is sent home at once.
TEST_F(TrialServer, AScriptPastTheLimitWaitsInTheLineAndRunsWhenThePlaceFrees) {
    startServer({"--max-scripts", "1", "--script-line", "1", "--min-body-rate", "1000",
                 "--body-grace", "0", "--fault", "delay:3000@script#1"});
    HttpReply held;
    HttpReply waited;
    std::thread first([&] { held = script(insertOf("S001")); });
    std::thread second;
    struct Joiner {
        std::thread& a;
        std::thread& b;
        ~Joiner() {
            for (std::thread* t : {&a, &b})
                if (t->joinable()) t->join();
        }
    } joiner{first, second};
    const auto logged = [&](const char* text) {
        return server_->waitForOutput(
            [text](const std::string&, const std::string& log) {
                return log.find(text) != std::string::npos;
            },
            30s);
    };
    ASSERT_TRUE(logged("holding the transaction before the commit")) << server_->stderrText();
    second = std::thread([&] { waited = script(insertOf("S002")); });
    ASSERT_TRUE(
        logged("sql_scripts.php: waiting for a place, 1 in the line (1 at most, 60 s each)"))
        << server_->stderrText();

    const HttpReply refused = script(insertOf("S003"));
    EXPECT_EQ(refused.status, 503) << refused.body;
    first.join();
    second.join();
    EXPECT_EQ(held.body, "success");
    EXPECT_EQ(waited.body, "success");
    EXPECT_EQ(select("SELECT MASTERBILLID FROM SAL_MASTER ORDER BY 1").rowCount(), 2u);
}

// A script whose client has gone (its read time-out ran out, it was killed) is stopped between
// statements and rolled back, long before its end.
TEST_F(TrialServer, AScriptWhoseClientHasGoneStopsBetweenStatementsAndRollsBack) {
    constexpr int kRows = 100000;
    std::string sql;
    for (int i = 0; i < kRows; ++i) {
        sql += "INSERT INTO POS_SUB(SAL_DATE,SAL_NO,LINE_NO,QTY) values('2024/01/02','0001'," +
               std::to_string(i) + ",1)\r\n;\r\n";
    }
    const std::string request = postRequest(
        port_, kScriptTarget, {{"user_name", kUser}, {"password", kPassword}, {"sql", sql}});
    const int fd = connectLoopback(port_);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);

    const std::regex stopped("sql_scripts.php: stopped after ([0-9]+) of " + std::to_string(kRows) +
                             " statements, rolled back: the client has gone before the reply");
    std::string ran;
    ASSERT_TRUE(server_->waitForOutput(
        [&](const std::string&, const std::string& log) {
            std::smatch found;
            if (!std::regex_search(log, found, stopped)) return false;
            ran = found[1].str();
            return true;
        },
        120s))
        << server_->stderrText();
    EXPECT_LT(std::stoi(ran), kRows);
    EXPECT_TRUE(select("SELECT * FROM POS_SUB").isEmpty());
}

// The line of a day's receipts, as the client writes it; `name` a literal's text, as it goes.
std::string lineInsert(int line, const std::string& name = "n", int qty = 1) {
    return "INSERT INTO POS_SUB(SAL_DATE,SAL_NO,LINE_NO,GOODS_NAME,QTY) values('2024/01/02',"
           "'0100001'," +
           std::to_string(line) + ",'" + name + "'," + std::to_string(qty) + ")\r\n;\r\n";
}

// Statements run many at a time: wherever the refused one stands in its batch, the reply names
// it, by its number and text, with the database's own complaint, and nothing is stored.
TEST_F(TrialServer, AFailingStatementAmongBatchesIsNamedAndNothingIsStored) {
    const struct {
        const char* what;
        int failing;  // 1-based
        int count;
        std::string statement;
        std::string complaint;
    } cases[] = {
        {"the 1,000th, a duplicate key", 1000, 1500, lineInsert(7),
         "violation of PRIMARY or UNIQUE KEY"},
        {"the first", 1, 300, "INSERT INTO NO_SUCH(A) values(1)\r\n;\r\n", "NO_SUCH"},
        {"the last of a block", 100, 300, "DELETE FROM NO_SUCH WHERE A='x;y'\r\n;\r\n", "NO_SUCH"},
        {"the first of a block", 101, 300, lineInsert(7), "violation of PRIMARY or UNIQUE KEY"},
        {"the last, cut inside a literal", 250, 250,
         "INSERT INTO POS_SUB(SAL_DATE,SAL_NO,LINE_NO) values('2024/01/02','0100001\r\n",
         "Missing close quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string sql;
        for (int i = 1; i <= c.count; ++i) sql += i == c.failing ? c.statement : lineInsert(i);
        const HttpReply reply = script(sql);
        EXPECT_EQ(reply.status, 200);
        const std::string head = "Statement " + std::to_string(c.failing) + " of " +
                                 std::to_string(c.count) + " failed, nothing was stored.\r\n" +
                                 c.statement.substr(0, c.statement.find("\r\n")) + "\r\n";
        EXPECT_EQ(reply.body.rfind(head, 0), 0u) << reply.body.substr(0, 400);
        EXPECT_NE(reply.body.find(c.complaint), std::string::npos) << reply.body.substr(0, 400);
        EXPECT_EQ(reply.body.find("success"), std::string::npos);
        EXPECT_TRUE(select("SELECT * FROM POS_SUB").isEmpty());
    }
    EXPECT_NE(server_->stderrText().find("sql_scripts.php: statement 1000 failed: "),
              std::string::npos)
        << server_->stderrText();
}

// Big5 texts whose trail bytes are "\" and "|", with ";", quotes and "%" in the literals, cross
// the batches byte for byte; a statement that is no insert or delete runs alone in its place,
// after the rows before it and before the rows after it.
TEST_F(TrialServer, BatchesKeepEveryByteAndTheStatementsOrder) {
    const std::vector<std::string> names = {
        kBig5Name,
        "\xA5\x5C\xA6\x7C;\xB3\x5C''",  // 0x5C and 0x7C trail bytes, a ";", a quote
        "\\'';--/*",                    // a backslash before a quote, comment marks in a literal
        "100%% \xA4\x5C",               // "%%" as the client sends a "%"
        "END; BEGIN",
    };
    const std::vector<std::string> stored = {kBig5Name, "\xA5\x5C\xA6\x7C;\xB3\x5C'", "\\';--/*",
                                             "100% \xA4\x5C", "END; BEGIN"};
    std::string sql =
        "DELETE FROM POS_SUB WHERE SAL_DATE='2024/01/02' AND GOODS_NAME<>'a;b'\r\n;\r\n";
    for (int i = 0; i < 250; ++i) sql += lineInsert(i, names[i % names.size()]);
    sql += "UPDATE POS_SUB SET QTY=2\r\n;\r\n";
    for (int i = 250; i < 330; ++i) sql += lineInsert(i, names[i % names.size()]);
    ASSERT_EQ(script(sql).body, "success");

    RowSet rows = select("SELECT LINE_NO, GOODS_NAME, QTY FROM POS_SUB ORDER BY LINE_NO");
    ASSERT_EQ(rows.rowCount(), 330u);
    for (int i = 0; !rows.eof(); rows.next(), ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.fieldByName("GOODS_NAME").asString(), stored[i % stored.size()]);
        EXPECT_EQ(rows.fieldByName("QTY").asString(), i < 250 ? "2" : "1");
    }
}

// The script runs as its body arrives and its statements are not kept once run: a script far
// larger than the memory for bodies (--body-memory) goes; a body that ends before its end,
// statements run and one cut short, commits nothing.
TEST_F(TrialServer, ScriptsRunAsTheyArriveAndABodyCutShortCommitsNothing) {
    startServer({"--body-memory", "1"});
    std::string sql;
    for (int i = 0; i < 40000; ++i) sql += lineInsert(i, std::string(30, 'n'));
    ASSERT_GT(sql.size(), 4u << 20);
    EXPECT_EQ(script(sql).body, "success");
    EXPECT_EQ(select("SELECT COUNT(*) AS N FROM POS_SUB").fieldByName("N").asString(), "40000");

    ASSERT_EQ(script("DELETE FROM POS_SUB\r\n;\r\n").body, "success");
    const std::string request = postRequest(
        port_, kScriptTarget, {{"user_name", kUser}, {"password", kPassword}, {"sql", sql}});
    // Cut in the middle of a statement, well past the first batches.
    const std::size_t cut = request.find(";\r\n", request.size() / 2) - 20;
    const int fd = connectLoopback(port_);
    for (std::size_t sent = 0; sent < cut;) {
        const ssize_t n = ::send(fd, request.data() + sent, cut - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char reply[256];
    while (::recv(fd, reply, sizeof reply, 0) > 0) {
    }
    ::close(fd);
    ASSERT_TRUE(server_->waitForOutput(
        [](const std::string&, const std::string& log) {
            return log.find("nothing was committed, rolled back") != std::string::npos ||
                   log.find("rolled back: the client has gone") != std::string::npos;
        },
        60s))
        << server_->stderrText();
    EXPECT_TRUE(select("SELECT * FROM POS_SUB").isEmpty());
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
