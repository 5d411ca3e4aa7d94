// The upload cycle of the built program, headless, against the trial server: the store check
// and the two ways a cycle ends early.
#include <gtest/gtest.h>

#include "tests/support/recording_server.h"
#include "tests/support/store_fixture.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Runs the program until `cycles` store checks reached the server, then stops it.
std::string runCycles(StoreFixture& store, const std::vector<std::string>& args, int cycles) {
    auto program = store.start(args);
    const bool reached = program->waitForOutput(
        [&](const std::string&, const std::string&) {
            return store.serverRequests("index.php") >= cycles;
        },
        30s);
    EXPECT_TRUE(reached) << program->stderrText() << store.serverLog();
    EXPECT_TRUE(program->running()) << "the program must keep cycling";
    // SIGTERM ends it between cycles, with the status a shell expects.
    EXPECT_EQ(program->stop().describe(), "exit 143");
    return program->stderrText();
}

TEST(Cycle, StoreMissingWarnsWithTheStoreIdAndKeepsCycling) {
    const struct {
        std::optional<std::string> stockId;
        std::string warning;
    } cases[] = {
        {"S404", "Warning: S404分倉資料錯誤..!"},
        // No file: the empty id, and the box names the missing file.
        {std::nullopt, "Warning: 分倉資料錯誤..! Settings files missing in "},
        {"", "Warning: 分倉資料錯誤..!"},
    };
    for (const auto& c : cases) {
        StoreFixture store;
        store.startServer();
        store.writeStoreSettings(c.stockId);
        const std::string err = runCycles(store, {}, 2);
        const std::string warning =
            c.warning + (c.stockId ? "\n" : store.programDir() + ": Quorvel.ini\n");
        EXPECT_GE(countOf(err, warning), 1) << err;
        EXPECT_EQ(countOf(err, "Error"), 0) << err;
        // The reply of the last store query is left for support.
        EXPECT_NE(store.diagFile("Result.txt").value_or("").find("<DATAPACKET"), std::string::npos);
    }
}

TEST(Cycle, OnlyAnExactUpperCaseYAllowsTheUpload) {
    for (const std::string flag : {"y", "Y ", "N", ""}) {
        StoreFixture store;
        store.execServer("alter table STOCK_ITEM alter UPLOAD_YN type varchar(2)");
        store.execServer("update STOCK_ITEM set UPLOAD_YN = '" + flag + "'");
        store.startServer();
        const std::string err = runCycles(store, {"B1", "2026/12/15", "0"}, 2);
        EXPECT_GE(countOf(err, "Warning: 分倉不可上傳..!\n"), 1) << "flag '" << flag << "' " << err;
        EXPECT_EQ(store.serverRequests("sql_scripts.php"), 0) << "nothing may be sent";
    }
}

TEST(Cycle, WithoutArgumentsOnlyTheStoreCheckRepeats) {
    StoreFixture store;
    store.startServer();
    const std::string err = runCycles(store, {}, 3);
    EXPECT_EQ(err, "") << "no dialog when the store may upload";
    EXPECT_EQ(store.serverRequests("sql_scripts.php"), 0);
    // The store id read from the settings reaches the server upper-cased in one line.
    EXPECT_NE(store.serverLog().find("index.php"), std::string::npos);
}

TEST(Cycle, ServerDownShowsTheConnectionMessageAndStalls) {
    StoreFixture store;
    RefusingPort refusing;
    store.writeGatewaySettings(refusing.port());
    const ProcessResult result = store.run({"B1", "2026/12/15", "0"});
    EXPECT_EQ(result.status.describe(), "exit 1") << result.err;
    const std::string expected = "Message: http://127.0.0.1:" + std::to_string(refusing.port()) +
                                 "/Vumo/ado/index.php錯誤的連線: ";
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    EXPECT_EQ(countOf(result.err, "\n"), 1) << "one box, then a silent end: " << result.err;
    EXPECT_EQ(result.err.find(kGatewayPassword), std::string::npos) << "no credentials shown";
    EXPECT_FALSE(store.diagFile("Result.txt").has_value());
}

TEST(Cycle, AnErrorReplyEndsTheCycleInTheErrorBox) {
    StoreFixture store;
    store.startServer();
    store.writeGatewaySettings(store.serverPort(), "wrong-password");
    const ProcessResult result = store.run({"B1", "2026/12/15", "0"});
    EXPECT_EQ(result.status.describe(), "exit 1") << result.err;
    EXPECT_EQ(result.err.rfind("Error: <RESULT>", 0), 0u) << result.err;
    EXPECT_EQ(countOf(result.err, "\n"), 1) << result.err;
    // The rejected reply stays in the reply file, followed by CR LF.
    const auto reply = store.diagFile("Result.txt");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->rfind("<RESULT>", 0), 0u);
    EXPECT_EQ(reply->substr(reply->size() - 2), "\r\n");
}

TEST(Cycle, AReplyThatIsNotADataPacketIsAnError) {
    StoreFixture store;
    RecordingServer server(std::vector<std::string>{
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>Service unavailable</html>"});
    store.writeGatewaySettings(server.port());
    const ProcessResult result = store.run({"B1", "2026/12/15", "0"});
    EXPECT_EQ(result.status.describe(), "exit 1");
    EXPECT_EQ(result.err, "Error: <html>Service unavailable</html>\n");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    // The store query: upper-cased, on one line, the id as a quoted literal.
    EXPECT_NE(request.find("\r\n\r\nSELECT * FROM STOCK_ITEM WHERE STOCK_ID = 'S001' \r\n"),
              std::string::npos)
        << request;
    EXPECT_EQ(request.rfind("POST /Vumo/ado/index.php?user_name=SYSDBA&password=trial-pass "
                            "HTTP/1.0\r\n",
                            0),
              0u)
        << request;
}

TEST(Cycle, ProgramMessagesAreInTheLocaleCodePage) {
    StoreFixture store;
    store.startServer();
    // "分倉" in Big5, as the store's settings file holds it.
    store.writeStoreSettings("\xA4\xC0\xAD\xDC");
    auto program = store.start({}, {"LC_ALL=zh_TW.Big5"});
    ASSERT_TRUE(program->waitForOutput(
        [](const std::string&, const std::string& err) { return !err.empty(); }, 30s));
    program->stop();
    // The store id bytes as read, the program's own text converted to Big5.
    EXPECT_EQ(program->stderrText().substr(0, std::string("Warning: \xA4\xC0\xAD\xDC").size() + 4),
              "Warning: \xA4\xC0\xAD\xDC\xA4\xC0\xAD\xDC");
}

}  // namespace
}  // namespace du::test
