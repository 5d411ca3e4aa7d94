// The trial server's rules apart from HTTP and the database: which store a script belongs to,
// how a --fault value reads, and whether a post's URL carries the right login.
#include <gtest/gtest.h>

#include <stdexcept>

#include "gateway/url_encoding.h"
#include "trial/endpoints.h"
#include "trial/faults.h"
#include "trial/url_login.h"

namespace trial {
namespace {

TEST(TrialStoreOf, TheStoreIdOrTillOfTheFirstInsertThatNamesOne) {
    const struct {
        const char* name;
        std::vector<std::string> statements;
        std::string store;
    } cases[] = {
        {"bills: the store id",
         {"delete from SAL_MASTER where MASTERBILLID = 'B1'",
          "INSERT INTO SAL_MASTER(MASTERBILLID,STOCK_ID,CUST_NAME) values('B1','S017','a, b')"},
         "LOGIN\nSTOCK_ID=S017"},
        {"receipts: the till, after a detail insert without one",
         {"INSERT INTO POS_SUB(SAL_DATE,SAL_NO,LINE_NO) values('2026/12/15','0100001',1)",
          "INSERT INTO POS_MASTER(SAL_DATE,SAL_NO,MCH_NO) values('2026/12/15','0100001','01')"},
         "LOGIN\nMCH_NO=01"},
        {"a comma and a quote inside a literal before the column",
         {"INSERT INTO POS_MASTER(CUST_NAME,MCH_NO) values('O''Neil, Jr.','07')"},
         "LOGIN\nMCH_NO=07"},
        {"the store id wins over the till of the same insert",
         {"insert into X(MCH_NO,STOCK_ID) values('01','S002')"},
         "LOGIN\nSTOCK_ID=S002"},
        {"neither: the whole login",
         {"INSERT INTO POS_SUB(SAL_DATE,SAL_NO) values('2026/12/15','0100001')",
          "update X set A = 1"},
         "LOGIN"},
        {"columns and values that do not pair up",
         {"INSERT INTO POS_MASTER(SAL_NO,MCH_NO) values('0100001')"},
         "LOGIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storeOf("LOGIN", c.statements), c.store);
    }
    // Different logins are different stores even with the same till.
    const std::vector<std::string> script = {"INSERT INTO T(MCH_NO) values('01')"};
    EXPECT_NE(storeOf("A", script), storeOf("B", script));
}

TEST(TrialFaults, FaultOptionsReadAndTheirRequestsMatch) {
    const Fault drop = parseFault("drop-after-commit@script#2");
    EXPECT_EQ(drop.kind, Fault::Kind::DropAfterCommit);
    EXPECT_TRUE(drop.applies("script", 2));
    EXPECT_FALSE(drop.applies("script", 3));
    EXPECT_FALSE(drop.applies("query", 2));

    const Fault delay = parseFault("delay:1500");
    EXPECT_EQ(delay.kind, Fault::Kind::Delay);
    EXPECT_EQ(delay.value, 1500);
    EXPECT_TRUE(delay.applies("query", 7));
    EXPECT_TRUE(delay.applies("script", 1));
    EXPECT_EQ(delay.describe(), "delay:1500");

    const Fault status = parseFault("status:503@query");
    EXPECT_EQ(status.kind, Fault::Kind::Status);
    EXPECT_EQ(status.value, 503);
    EXPECT_FALSE(status.applies("script", 1));

    EXPECT_EQ(parseFault("delay-reply:0@script").kind, Fault::Kind::DelayReply);

    const std::vector<Fault> faults = {parseFault("delay:10@query"), parseFault("delay:20")};
    EXPECT_EQ(findFault(faults, Fault::Kind::Delay, "script", 1)->value, 20);
    EXPECT_EQ(findFault(faults, Fault::Kind::Delay, "query", 1)->value, 10);
    EXPECT_EQ(findFault(faults, Fault::Kind::Status, "query", 1), nullptr);

    for (const char* bad : {"", "slow", "delay", "delay:", "delay:-5", "delay:1x", "status:99",
                            "status:600", "drop-after-commit:3", "delay:5@index",
                            "delay:5@script#0", "delay:5@script#", "status:500@query#x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseFault(bad), std::invalid_argument);
    }
}

}  // namespace
}  // namespace trial

namespace trial {
namespace {

// The URLs as the program composes them, for logins holding the bytes that its two encodings
// keep, encode or leave ambiguous.
TEST(TrialUrlLogin, TheProgramsOwnUrlsOfEitherEndpointAreTakenWhateverTheLoginHolds) {
    const std::string user = "STORE01";
    for (const std::string password :
         {"trial-pass", "se%cret", "a&b=c", "50%3D", "p#1 +x", "\xA4\x61\xB3\x5C"}) {
        SCOPED_TRACE(password);
        const std::string query =
            "/Vumo/ado/index.php" +
            du::encodeRequestLineBreakers("?user_name=" + user + "&password=" + password);
        const std::string script =
            du::EncodeUrl("/Vumo/ado/sql_scripts.php?user_name=" + user + "&pass_word=" + password);
        EXPECT_EQ(urlLogin(query, user, password), UrlLogin::Right) << query;
        EXPECT_EQ(urlLogin(script, user, password), UrlLogin::Right) << script;
        EXPECT_EQ(urlLogin(query, user, password + "x"), UrlLogin::Wrong) << query;
        EXPECT_EQ(urlLogin(script, user, password + "x"), UrlLogin::Wrong) << script;
        EXPECT_EQ(urlLogin(script, "STORE02", password), UrlLogin::Wrong) << script;
    }
}

TEST(TrialUrlLogin, OtherUrlsAreReadFieldByField) {
    const struct {
        const char* target;
        UrlLogin login;
    } cases[] = {
        {"/Vumo/ado/index.php", UrlLogin::Absent},
        {"/Vumo/ado/index.php?", UrlLogin::Absent},
        {"/Vumo/ado/index.php?user_name=U", UrlLogin::Absent},
        {"/Vumo/ado/index.php?password=p%40ss", UrlLogin::Absent},
        {"/Vumo/ado/index.php?x=1&password=p%40ss&user_name=U", UrlLogin::Right},
        {"/Vumo/ado/sql_scripts.php?pass_word%3Dp%40ss&user_name%3DU", UrlLogin::Right},
        {"/Vumo/ado/index.php?user_name=U&password=", UrlLogin::Wrong},
        {"/Vumo/ado/index.php?user_name=u&password=p@ss", UrlLogin::Wrong},
        {"/Vumo/ado/sql_scripts.php?user_name%3DU&pass_word%3DY", UrlLogin::Wrong},
        {"/Vumo/ado/index.php?user_name=U&password=p@ss&password=p@ss", UrlLogin::Right},
        {"/Vumo/ado/index.php?user_name=U&password=wrong&password=p@ss", UrlLogin::Wrong},
    };
    for (const auto& [target, login] : cases) {
        EXPECT_EQ(urlLogin(target, "U", "p@ss"), login) << target;
    }
}

}  // namespace
}  // namespace trial
