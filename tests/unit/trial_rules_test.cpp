// The trial server's rules apart from HTTP and the database: which store a script belongs to,
// how a script is cut as it arrives and which statements go into a block, how a --fault value
// reads, whether a post's URL carries the right login, and who is let in past the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gateway/url_encoding.h"
#include "trial/admission.h"
#include "trial/endpoints.h"
#include "trial/faults.h"
#include "trial/script_run.h"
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

// The URLs as the program composes them: from the settings file's text of the login, where a
// "%" is written "%%" (the form carries the password with one "%"), through the program's own
// two encoders.
std::string programsQueryTarget(const std::string& user, const std::string& password) {
    return "/Vumo/ado/index.php" +
           du::encodeRequestLineBreakers("?user_name=" + settingsText(user) +
                                         "&password=" + settingsText(password));
}

std::string programsScriptTarget(const std::string& user, const std::string& password) {
    return du::EncodeUrl("/Vumo/ado/sql_scripts.php?user_name=" + settingsText(user) +
                         "&pass_word=" + settingsText(password));
}

TEST(TrialUrlLogin, TheProgramsOwnUrlsOfEitherEndpointAreTakenWhateverTheLoginHolds) {
    for (const std::string user : {"STORE01", "a&password=b"}) {
        for (const std::string password :
             {"trial-pass", "se%cret", "%", "%%", "50%3D", "a&b=c", "#", "?", "a?b#c", "p #1 +x",
              "&password=", "=", "\xA4\x61\xB3\x5C", "tr%ial 41"}) {
            SCOPED_TRACE(user + " / " + password);
            const std::string query = programsQueryTarget(user, password);
            const std::string script = programsScriptTarget(user, password);
            EXPECT_EQ(urlLogin(query, user, password), UrlLogin::Right) << query;
            EXPECT_EQ(urlLogin(script, user, password), UrlLogin::Right) << script;
            // A password the program could not have sent for this login.
            for (const std::string& other : {password + "x", "x" + password, std::string("y")}) {
                EXPECT_EQ(urlLogin(programsQueryTarget(user, other), user, password),
                          UrlLogin::Wrong)
                    << other;
                EXPECT_EQ(urlLogin(programsScriptTarget(user, other), user, password),
                          UrlLogin::Wrong)
                    << other;
            }
            EXPECT_EQ(urlLogin(programsScriptTarget("STORE02", password), user, password),
                      UrlLogin::Wrong);
        }
    }
}

TEST(TrialUrlLogin, OtherUrlsAreReadFieldByFieldAndDoubtIsLeftToTheForm) {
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
        {"/Vumo/ado/index.php?user_name=U&password=p%40s%73", UrlLogin::Right},
        {"/Vumo/ado/index.php?user_name=U&password=", UrlLogin::Wrong},
        {"/Vumo/ado/index.php?user_name=u&password=p@ss", UrlLogin::Wrong},
        {"/Vumo/ado/sql_scripts.php?user_name%3DU&pass_word%3DY", UrlLogin::Wrong},
        {"/Vumo/ado/index.php?user_name=U&password=p@ss&password=p@ss", UrlLogin::Right},
        {"/Vumo/ado/index.php?user_name=U&password=wrong&password=p@ss", UrlLogin::Wrong},
    };
    for (const auto& [target, login] : cases) {
        EXPECT_EQ(urlLogin(target, "U", "p@ss"), login) << target;
    }
    // The password cut at its "#", as by a proxy that takes the rest for a fragment: the form
    // decides.
    EXPECT_EQ(urlLogin("/Vumo/ado/index.php?user_name=U&password=ab", "U", "ab#cd"),
              UrlLogin::Absent);
    EXPECT_EQ(urlLogin("/Vumo/ado/index.php?user_name=U&password=ac", "U", "ab#cd"),
              UrlLogin::Wrong);
}

// The program's request lines with "?" and "#" in the password: rewritten so that the HTTP
// library takes them whole, and read back by the login check; other lines are left alone.
TEST(TrialUrlLogin, RequestLinesWithAQuestionMarkOrHashInTheQueryAreRewrittenAndReadBack) {
    for (const std::string password : {"a?b", "a#b", "?#?", "x%3F#"}) {
        SCOPED_TRACE(password);
        for (const std::string& target :
             {programsQueryTarget("U", password), programsScriptTarget("U", password)}) {
            const std::string line = "POST " + target + " HTTP/1.0\r\n";
            const std::string rewritten = rawTargetLine(line);
            ASSERT_EQ(rewritten.size(), line.size()) << line;
            const std::string sent = rewritten.substr(5, rewritten.size() - 16);
            // One "?" is left, the target's own; no "#".
            EXPECT_EQ(std::count(sent.begin(), sent.end(), '?'), 1) << sent;
            EXPECT_EQ(sent.find('#'), std::string::npos) << sent;
            EXPECT_EQ(urlLogin(sent, "U", password), UrlLogin::Right) << sent;
            EXPECT_EQ(urlLogin(sent, "U", password + "x"), UrlLogin::Wrong) << sent;
        }
    }
    for (const char* line :
         {"POST /Vumo/ado/index.php?user_name=U&password=p HTTP/1.0\r\n",
          "POST /Vumo/ado/index.php HTTP/1.0\r\n", "GET /a#b?c HTTP/1.1\r\n",
          "POST /a?b?c HTTP/1.0", "\x16\x03\x01 /a?b?c HTTP/1.0\r\n", "post /a?b?c HTTP/1.0\r\n"}) {
        EXPECT_EQ(rawTargetLine(line), "") << line;
    }
}

TEST(TrialScriptAdmission, PlacesUpToTheLimitThenATimeToComeBackFromTheRecentScripts) {
    using namespace std::chrono_literals;
    const auto t0 = ScriptAdmission::Clock::time_point() + 1000s;
    ScriptAdmission admission(2);
    ASSERT_TRUE(admission.enter(t0));
    ASSERT_TRUE(admission.enter(t0 + 1s));
    EXPECT_FALSE(admission.enter(t0 + 2s));
    // No script ended yet: the longest running one (3 s) stands for a script's time, and it
    // may end any moment: the least wait.
    EXPECT_EQ(admission.refuse(t0 + 3s), 1);
    // Two scripts of 10 s each end, two more begin.
    admission.leave(t0, t0 + 10s);
    ASSERT_TRUE(admission.enter(t0 + 10s));
    admission.leave(t0 + 1s, t0 + 11s);
    ASSERT_TRUE(admission.enter(t0 + 11s));
    EXPECT_EQ(admission.running(), 2);
    // The oldest running one has run 4 s: a place in 6 s. The store told to come back at
    // t0 + 4 s is gone by now.
    EXPECT_EQ(admission.refuse(t0 + 14s), 6);
    // The next: that one store waits for the other place; the one after a round later.
    EXPECT_EQ(admission.refuse(t0 + 14s), 6);
    EXPECT_EQ(admission.refuse(t0 + 14s), 16);
    // Never less than a second, never more than half an hour.
    ScriptAdmission slow(1);
    ASSERT_TRUE(slow.enter(t0));
    slow.leave(t0, t0 + 4000s);
    ASSERT_TRUE(slow.enter(t0 + 4000s));
    EXPECT_EQ(slow.refuse(t0 + 4000s), 1800);
}

void untilWaiting(const ScriptAdmission& admission, int scripts) {
    while (admission.waiting() < scripts) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Past the limit a script waits in the line, first come first served, and takes the place that
// frees; a newcomer does not pass the line, a full line refuses at once, and a wait ends when
// its time ran out or it is told to stop.
TEST(TrialScriptAdmission, PastTheLimitAScriptWaitsInTheLineForTheFirstPlaceThatFrees) {
    using namespace std::chrono_literals;
    using Clock = ScriptAdmission::Clock;
    const auto never = [] { return false; };
    ScriptAdmission admission(1, 0s, 2, 60s);
    const auto first = admission.enterOrWait(never);
    ASSERT_TRUE(first);

    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<Clock::time_point> started(2);
    const auto wait = [&](int i, const char* name) {
        const auto place = admission.enterOrWait(never);
        ASSERT_TRUE(place) << name;
        started[i] = *place;
        const std::lock_guard lock(mutex);
        order.emplace_back(name);
    };
    std::thread a(wait, 0, "a");
    untilWaiting(admission, 1);
    std::thread b(wait, 1, "b");
    untilWaiting(admission, 2);
    EXPECT_FALSE(admission.enterOrWait(never)) << "the line is full";
    EXPECT_FALSE(admission.enter(Clock::now())) << "a newcomer passes the line";

    admission.leave(*first, Clock::now());
    a.join();
    EXPECT_EQ(admission.running(), 1);
    EXPECT_EQ(admission.waiting(), 1);
    admission.leave(started[0], Clock::now());
    b.join();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    admission.leave(started[1], Clock::now());
    EXPECT_EQ(admission.running(), 0);

    // A wait that runs out, and one told to stop, leave the line without a place.
    ScriptAdmission brief(1, 0s, 4, 300ms);
    ASSERT_TRUE(brief.enterOrWait(never));
    const auto since = Clock::now();
    EXPECT_FALSE(brief.enterOrWait(never));
    EXPECT_GE(Clock::now() - since, 300ms);
    ScriptAdmission stopped(1, 0s, 4, 60s);
    ASSERT_TRUE(stopped.enterOrWait(never));
    std::atomic<bool> stop = false;
    std::thread stopper([&] {
        untilWaiting(stopped, 1);
        stop = true;
    });
    const auto asked = Clock::now();
    EXPECT_FALSE(stopped.enterOrWait([&] { return stop.load(); }));
    EXPECT_LT(Clock::now() - asked, 10s);
    stopper.join();
    EXPECT_EQ(stopped.waiting(), 0);
    EXPECT_EQ(stopped.running(), 1);

    // Refused past the line: back when the line has room for it, a place freeing every mean
    // time / limit (two places, scripts of 10 s: one every 5 s), never before a place frees.
    const auto t0 = Clock::time_point() + 1000s;
    ScriptAdmission lined(2, 0s, 2, 10s);
    ASSERT_TRUE(lined.enter(t0));
    ASSERT_TRUE(lined.enter(t0));
    lined.leave(t0, t0 + 10s);
    lined.leave(t0, t0 + 10s);
    ASSERT_TRUE(lined.enter(t0 + 10s));
    ASSERT_TRUE(lined.enter(t0 + 10s));
    EXPECT_EQ(lined.refuse(t0 + 14s), 6);  // the line has room: a place in 6 s
    EXPECT_EQ(lined.refuse(t0 + 14s), 6);
    EXPECT_EQ(lined.refuse(t0 + 14s), 6);  // one of the two ahead must run first: 5 s
    EXPECT_EQ(lined.refuse(t0 + 14s), 10);
    EXPECT_EQ(lined.refuse(t0 + 14s), 15);

    // Without a line a script past the limit is refused at once.
    ScriptAdmission none(1);
    ASSERT_TRUE(none.enterOrWait(never));
    EXPECT_FALSE(none.enterOrWait(never));
}

TEST(TrialScriptAdmission, AStoreWhoseScriptWasCommittedGoesBeforeNewStoresForAWhile) {
    using namespace std::chrono_literals;
    const auto t0 = ScriptAdmission::Clock::time_point() + 1000s;
    ScriptAdmission admission(2, 10s);
    EXPECT_FALSE(admission.anyBegun(t0));
    ASSERT_TRUE(admission.enter(t0));
    ASSERT_TRUE(admission.enter(t0));
    admission.finished("A", t0 + 1s);
    admission.finished("B", t0 + 1s);
    admission.finished("C", t0 + 1s);
    EXPECT_TRUE(admission.anyBegun(t0 + 2s));
    // Past the limit of 2 by half of it again: one begun store, not another, nor a new one.
    EXPECT_FALSE(admission.enter(t0 + 2s));
    EXPECT_FALSE(admission.enterBegun("NEW", t0 + 2s));
    EXPECT_TRUE(admission.enterBegun("A", t0 + 2s));
    EXPECT_FALSE(admission.enterBegun("B", t0 + 2s));
    EXPECT_EQ(admission.running(), 3);
    // Its turn was used: its next script waits like any other until its next commit.
    admission.leave(t0, t0 + 3s);
    admission.leave(t0, t0 + 3s);
    EXPECT_FALSE(admission.enterBegun("A", t0 + 3s));
    // A store let in through a free place used its turn too.
    admission.identified("B");
    EXPECT_FALSE(admission.enterBegun("B", t0 + 3s));
    // A turn not taken within the hold is gone.
    EXPECT_FALSE(admission.enterBegun("C", t0 + 11s));
    EXPECT_FALSE(admission.anyBegun(t0 + 11s));

    ScriptAdmission never(2, 0s);
    never.finished("A", t0);
    EXPECT_FALSE(never.anyBegun(t0));
}

// However the body's bytes come in pieces, the statements are the same as the script's cut
// whole, and every byte is accounted to one statement (what the server holds is given back).
TEST(TrialStatementSplitter, PiecesOfAnySizeCutTheSameStatements) {
    const std::string script =
        "DELETE FROM T WHERE A='x;y' AND B<>'it''s';\r\n"
        "INSERT INTO T(A,B) values('100%%;','\xA5\x5C;')\r\n;\r\n"
        " ;\r\n;;\r\n"
        "update T set B = 'z' where A = ''\r\n";
    const std::vector<std::string> whole = {"DELETE FROM T WHERE A='x;y' AND B<>'it''s'",
                                            "INSERT INTO T(A,B) values('100%;','\xA5\x5C;')",
                                            "update T set B = 'z' where A = ''"};
    EXPECT_EQ(splitScript(script), whole);
    for (std::size_t piece = 1; piece <= script.size(); ++piece) {
        SCOPED_TRACE(piece);
        std::vector<std::string> statements;
        std::size_t bytes = 0;
        StatementSplitter splitter([&](std::string statement, std::size_t raw) {
            bytes += raw;
            if (!statement.empty()) statements.push_back(std::move(statement));
        });
        for (std::size_t at = 0; at < script.size(); at += piece)
            splitter.feed(std::string_view(script).substr(at, piece));
        splitter.finish();
        EXPECT_EQ(statements, whole);
        EXPECT_EQ(bytes, script.size());
    }
}

TEST(TrialBlocks, OnlyInsertsAndDeletesThatRunAloneAlikeGoIntoABlock) {
    const struct {
        const char* statement;
        bool fits;
    } cases[] = {
        {"INSERT INTO T(A) values('x')", true},
        {"delete from T where A = 'a;b'", true},
        {"Insert\tInto T(A) values(1)", true},
        {"INSERT INTO T(A) values('--/*')", true},
        {"UPDATE T SET A = 1", false},
        {"SELECT * FROM T", false},
        {"CREATE TABLE X (A INTEGER)", false},
        {"INSERTINTO T(A) values(1)", false},
        {"INSERT T(A) values(1)", false},
        {"DELETE FROM", false},
        {"INSERT INTO T(A) values(1) -- the ; after it would be swallowed", false},
        {"INSERT INTO T(A) /* */ values(1)", false},
        {"INSERT INTO T(A) values('open", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fitsInBlock(c.statement, 1000), c.fits) << c.statement;
    EXPECT_FALSE(fitsInBlock(std::string("INSERT INTO T(A) values('\0')", 28), 1000));
    const std::string longOne = "INSERT INTO T(A) values('" + std::string(1000, 'x') + "')";
    EXPECT_TRUE(fitsInBlock(longOne, 2000));
    EXPECT_FALSE(fitsInBlock(longOne, 1000));

    EXPECT_EQ(blockText({"INSERT INTO T(A) values(1) ", "DELETE FROM T"}),
              "EXECUTE BLOCK AS BEGIN\nINSERT INTO T(A) values(1) \n;\nDELETE FROM T\n;\nEND");
}

}  // namespace
}  // namespace trial
