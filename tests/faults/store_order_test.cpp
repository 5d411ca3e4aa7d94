// The trial server runs one script at a time per store: a store's scripts queue behind the one
// it holds, another store's script runs beside it.
#include <gtest/gtest.h>

#include <future>

#include "gateway/multipart.h"
#include "http/http_client.h"
#include "tests/support/store_fixture.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

std::string postScript(int port, const std::string& script) {
    const std::string boundary = "--------121526093015123";
    const std::string body = buildMultipartBody(
        {{"user_name", kGatewayUser}, {"password", kGatewayPassword}, {"sql", script}}, boundary);
    platform::HttpClient client;
    return client.post("http://127.0.0.1:" + std::to_string(port) + "/Vumo/ado/sql_scripts.php",
                       "multipart/form-data; boundary=" + boundary, body);
}

std::string bill(const std::string& id, const std::string& store) {
    return "INSERT INTO SAL_MASTER(MASTERBILLID,STOCK_ID) values('" + id + "','" + store +
           "');\r\n";
}

TEST(StoreOrder, AStoresScriptsQueueWhileAnotherStoresScriptRunsBeside) {
    StoreFixture store;
    store.startServer({"--fault", "delay:10000@script#1"});
    const int port = store.serverPort();
    const auto logHas = [&](const std::string& text) {
        return store.serverLog().find(text) != std::string::npos;
    };
    // Store S001's first script is held, uncommitted, by the fault.
    auto held = std::async(std::launch::async, [&] {
        return postScript(port, bill("A1", "S001") + bill("A2", "S001"));
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!logHas("fault delay:10000 on sql_scripts.php #1: holding") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(logHas("fault delay:10000 on sql_scripts.php #1: holding")) << store.serverLog();

    // Store S002 does not wait: its script is stored while S001's is still held.
    EXPECT_EQ(postScript(port, bill("B1", "S002")), "success");
    EXPECT_TRUE(logHas("sql_scripts.php: 1 statements")) << store.serverLog();
    EXPECT_FALSE(logHas("sql_scripts.php: 2 statements")) << "S001's script is still held";

    // S001's next script waits for the held one to end.
    EXPECT_EQ(postScript(port, bill("C1", "S001") + bill("C2", "S001") + bill("C3", "S001")),
              "success");
    EXPECT_TRUE(logHas("sql_scripts.php: 2 statements")) << store.serverLog();
    EXPECT_EQ(held.get(), "success");
    store.stopServer();
    EXPECT_EQ(store.serverRows("select MASTERBILLID from SAL_MASTER order by 1"),
              (std::vector<std::string>{"A1", "A2", "B1", "C1", "C2", "C3"}));
}

}  // namespace
}  // namespace du::test
