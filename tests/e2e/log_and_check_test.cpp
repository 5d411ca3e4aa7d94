// What support sees: the cycle log after real runs, --version and --help that touch nothing,
// --check on good and broken set-ups, and a display that cannot be opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/support/store_fixture.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDay = "2026/12/15";
constexpr const char* kDatabasePassword = "masterkey";  // the fixture's connection profile

// Two receipts of the day at till 01 with two lines each, and one voided receipt.
void addDay(StoreFixture& store) {
    for (const char* no : {"0100001", "0100002"}) {
        store.execLocal(std::string("insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values "
                                    "('2026/12/15', '") +
                        no + "', '01')");
        for (int line = 1; line <= 2; ++line) {
            store.execLocal(std::string("insert into POS_SUB (SAL_DATE, SAL_NO, LINE_NO) values "
                                        "('2026/12/15', '") +
                            no + "', " + std::to_string(line) + ")");
        }
    }
    store.execLocal(
        "insert into POS_MASTERD (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/15', "
        "'0100003', '01')");
}

void addPendingBill(StoreFixture& store) {
    store.execLocal("insert into SAL_MASTER (MASTERBILLID, STOCK_ID) values ('B001', 'S001')");
    store.execLocal("insert into SALBK_MASTER (MASTERBILLID, STOCK_ID) values ('K001', 'S001')");
}

std::string logOf(const StoreFixture& store) {
    return store.diagFile("DataUpload.log").value_or("");
}

// Every line: local date and time, the process id in brackets, the event; CR LF.
void expectLineFormat(const std::string& log) {
    static const std::regex kLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] [^\r\n]+\r)");
    std::istringstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    }
    EXPECT_GT(count, 0);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CycleLog, AVerifiedRunIsLoggedFromStartToEnd) {
    StoreFixture store;
    addDay(store);
    addPendingBill(store);
    store.startServer();
    const ProcessResult result = store.run({"B1", kDay, "0"});
    ASSERT_EQ(result.status.describe(), "exit 0") << result.err;

    const std::string log = logOf(store);
    expectLineFormat(log);
    for (const std::string& expected : std::vector<std::string>{
             "start DataUpload 1.1.0",
             ": bill 'B1', date '2026/12/15', sale type '0'",
             "httpset.ini read: server 127.0.0.1:" + std::to_string(store.serverPort()) +
                 ", driver ado, user SYSDBA, password set",
             "Quorvel.ini read: stockid 'S001'",
             "dbxconnections.ini read: [Lindam] database " + store.localDbPath(),
             "store check 'S001': UPLOAD_YN 'Y', may upload",
             "master bills SAL_MASTER: 1 pending",
             "master bills SAL_MASTER: marked Y",
             "counts POS_MASTER: store 2, server 2 (SAL_NO like '01%'), match",
             "counts POS_SUB: store 4, server 4 (SAL_NO like '01%'), match",
             "counts POS_MASTERD: store 1, server 1 (SAL_NO like '01%'), match",
             "counts POS_SUBD: store 0, server 0 (SAL_NO like '01%'), match",
             "status box checked",
             "closing: the status box is checked",
             "end: exit 0",
         }) {
        EXPECT_TRUE(contains(log, expected)) << expected << "\n" << log;
    }
    // Each script: its size, its time and the reply (bills, then pairs 1, 2 and 3).
    const std::regex script(R"(script of \d+ bytes sent in \d+ ms, reply: success)");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(log.begin(), log.end(), script), std::sregex_iterator()),
        4)
        << log;
    EXPECT_FALSE(contains(log, "no local row")) << "the date had rows: no extra query";

    // A second run appends to the same file.
    const ProcessResult again = store.run({"", kDay, ""});
    ASSERT_EQ(again.status.describe(), "exit 0") << again.err;
    const std::string both = logOf(store);
    EXPECT_EQ(both.rfind(log, 0), 0u) << "the first run's lines stay in front";
    EXPECT_TRUE(contains(both.substr(log.size()), "start DataUpload"));
}

TEST(CycleLog, CountsThatDifferNameTheTableBothCountsAndTheTill) {
    StoreFixture store;
    addDay(store);
    // A receipt of the day at till 01 that the store no longer has (voided since, or a
    // foreign till with the same number): the server counts one more.
    store.execServer(
        "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/15', "
        "'0100099', '01')");
    store.startServer();
    auto program = store.start({"", kDay, ""});
    EXPECT_TRUE(program->waitForOutput(
        [&](const std::string&, const std::string&) {
            return contains(logOf(store), "counts POS_SUBD");
        },
        60s));
    program->stop();
    const std::string log = logOf(store);
    EXPECT_TRUE(contains(
        log, "counts POS_MASTER: store 2, server 3 (SAL_NO like '01%'), DIFFER: server over"))
        << log;
    EXPECT_TRUE(contains(log, "counts POS_SUB: store 4, server 4 (SAL_NO like '01%'), match"))
        << log;
}

TEST(CycleLog, ADateWithoutRowsNamesTheLatestDateTheStoreHas) {
    StoreFixture store;
    addDay(store);
    store.execLocal(
        "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/01', "
        "'0100050', '01')");
    store.startServer();
    // Typed without the leading zero that SAL_DATE has.
    const ProcessResult result = store.run({"", "2026/12/5", ""});
    ASSERT_EQ(result.status.describe(), "exit 0") << result.err;
    const std::string log = logOf(store);
    EXPECT_TRUE(contains(log,
                         "no local row has SAL_DATE '2026/12/5'; the latest SAL_DATE in "
                         "POS_MASTER is '2026/12/15'"))
        << log;
    EXPECT_TRUE(contains(log, "counts POS_MASTER: store 0, server 0 (SAL_NO like '%'), match"));
    // Nothing of the day went: the log's query is the only extra one, and it reads.
    EXPECT_EQ(store.serverRows("select count(*) from POS_MASTER").at(0), "0");
}

TEST(CycleLog, NoPasswordInTheLogWhateverHappened) {
    // A verified run, a wrong server password (error reply), the server gone (connection box),
    // and a database that cannot be opened (error box with the database's message).
    StoreFixture store;
    addDay(store);
    addPendingBill(store);
    store.startServer();
    EXPECT_EQ(store.run({"B1", kDay, "0"}).status.describe(), "exit 0");
    store.writeGatewaySettings(store.serverPort(), "wrong-password");
    EXPECT_EQ(store.run({"B1", kDay, "0"}).status.describe(), "exit 1");
    store.writeGatewaySettings(store.serverPort());
    store.writeConnectionProfile("");
    std::filesystem::rename(store.localDbPath(), store.localDbPath() + ".away");
    EXPECT_EQ(store.run({"B1", kDay, "0"}).status.describe(), "exit 1");
    store.stopServer();
    EXPECT_EQ(store.run({"B1", kDay, "0"}).status.describe(), "exit 1");

    const std::string log = logOf(store);
    EXPECT_TRUE(contains(log, "dialog Error: <RESULT>")) << log;
    EXPECT_TRUE(contains(log, "dialog Message: http://127.0.0.1:")) << log;
    // The error reply's box and the database's: two error boxes.
    std::size_t errorBoxes = 0;
    for (auto at = log.find("dialog Error: "); at != std::string::npos;
         at = log.find("dialog Error: ", at + 1))
        ++errorBoxes;
    EXPECT_GE(errorBoxes, 2u) << log;
    for (const char* secret : {kGatewayPassword, "wrong-password", kDatabasePassword}) {
        EXPECT_FALSE(contains(log, secret)) << secret << "\n" << log;
    }
    EXPECT_FALSE(contains(log, "?user_name=")) << "no URL with its query";
    EXPECT_FALSE(contains(log, "***")) << "nothing needed hiding: no password is ever logged";
}

// A run killed while it wrote a diagnostic file leaves "<file>.tmp.<pid>" beside it: the next
// run removes those of its own files whose process has ended, and nothing else.
TEST(CycleLog, LeftoverTemporaryFilesOfEndedRunsAreRemovedAtTheStart) {
    StoreFixture store;
    store.startServer();
    std::string ended;
    {
        Process gone("true", {});
        ASSERT_TRUE(gone.wait(10s).has_value());
        ended = std::to_string(gone.pid());
    }
    const std::string running = std::to_string(::getpid());
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {"possql.txt.tmp." + ended, true},    {"Result.txt.tmp." + ended, true},
        {"possql.txt.tmp." + running, false},  // a run that is still writing it
        {"notes.txt.tmp." + ended, false},     // not a file of this program
        {"possql.txt.tmp.x" + ended, false},
    };
    for (const auto& f : files) writeFile(store.diagDir() + "/" + f.name, "half a script");
    const ProcessResult result = store.run({"", kDay, ""});
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err;
    for (const auto& f : files) {
        EXPECT_EQ(fileExists(store.diagDir() + "/" + f.name), !f.removed) << f.name;
    }
    EXPECT_TRUE(contains(logOf(store), "removed possql.txt.tmp." + ended +
                                           ", left by a run that ended while writing it"))
        << logOf(store);
}

TEST(CycleLog, ALogPastItsLimitMovesAsideAndOneThatCannotBeWrittenChangesNothing) {
    StoreFixture store;
    addDay(store);
    store.startServer();
    // A small limit: a run's lines (some 20, each well under 600 bytes) do not fit. The limit
    // must stay far below a whole run's log, whose size varies with times and paths.
    ASSERT_EQ(store.run({"", kDay, ""}, {"DATAUPLOAD_LOG_LIMIT_BYTES=600"}).status.describe(),
              "exit 0");
    const auto current = store.diagFile("DataUpload.log");
    const auto older = store.diagFile("DataUpload.log.1");
    ASSERT_TRUE(current && older);
    EXPECT_LE(current->size(), 600u);
    EXPECT_LE(older->size(), 600u);
    EXPECT_TRUE(contains(*current, "end: exit 0"));

    // The log's name taken by a folder: the run is the same, and nothing says otherwise.
    std::filesystem::remove(store.diagDir() + "/DataUpload.log");
    std::filesystem::create_directory(store.diagDir() + "/DataUpload.log");
    store.execServer("delete from POS_MASTER");
    const ProcessResult result = store.run({"", kDay, ""}, {"DATAUPLOAD_LOG_LIMIT_BYTES=600"});
    EXPECT_EQ(result.status.describe(), "exit 0");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(store.serverRows("select count(*) from POS_MASTER").at(0), "2");
}

TEST(VersionAndHelp, PrintAndTouchNothing) {
    StoreFixture store;
    addDay(store);
    addPendingBill(store);
    store.startServer();
    for (const std::string arg : {"--version", "--help"}) {
        const ProcessResult result = store.run({arg});
        EXPECT_EQ(result.status.describe(), "exit 0") << arg;
        EXPECT_EQ(result.err, "") << arg;
        if (arg == "--version") {
            EXPECT_TRUE(std::regex_match(
                result.out, std::regex(R"(DataUpload 1\.1\.0( \(commit [0-9a-f]+(-dirty)?\))?\n)")))
                << result.out;
        } else {
            EXPECT_EQ(result.out.rfind("Usage: DataUpload <master bill id> <sales date>", 0), 0u)
                << result.out;
        }
    }
    EXPECT_EQ(store.serverRequests("index.php") + store.serverRequests("sql_scripts.php"), 0);
    EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD is null").at(0), "1");
    EXPECT_FALSE(std::filesystem::exists(store.diagDir() + "/DataUpload.log"));
    EXPECT_TRUE(std::filesystem::is_empty(store.diagDir()));
}

struct CheckCase {
    const char* name;
    std::function<void(StoreFixture&)> breakIt;  // nothing: the good set-up
    std::vector<std::string> expectedLines;      // parts of the report, each on its line
};

TEST(Check, SaysWhatIsRightAndWhatIsNotAndSendsNothing) {
    const CheckCase cases[] = {
        {"good",
         [](StoreFixture&) {},
         {"ok    httpset.ini: server 127.0.0.1:", "ok    Quorvel.ini: stockid 'S001'",
          "ok    database: opened; master bills pending: SAL_MASTER 1, SALBK_MASTER 1",
          "ok    rows of '2026/12/15': POS_MASTER 2, POS_SUB 4, POS_MASTERS 0, POS_SUBS 0, "
          "POS_MASTERD 1, POS_SUBD 0",
          "/Vumo/ado/index.php: store 'S001' UPLOAD_YN 'Y', may upload",
          "verdict: the program can upload"}},
        {"gateway settings missing",
         [](StoreFixture& s) { std::filesystem::remove(s.programDir() + "/httpset.ini"); },
         {"FAIL  httpset.ini: missing", "FAIL  server http://127.0.0.1:80/Vumo/ado/index.php: ",
          "verdict: the program cannot upload"}},
        {"store settings missing",
         [](StoreFixture& s) { s.writeStoreSettings(std::nullopt); },
         {"FAIL  Quorvel.ini: missing", "no STOCK_ITEM row for store ''"}},
        {"a key missing",
         [](StoreFixture& s) {
             writeFile(s.programDir() + "/httpset.ini",
                       "[set]\r\nhost=127.0.0.1\r\nport=" + std::to_string(s.serverPort()) +
                           "\r\npassword=" + kGatewayPassword + "\r\n");
         },
         {"warn  httpset.ini: no key \"user_name\" in [set]",
          "warn  httpset.ini: no key \"driver\" in [set]", "verdict: the program can upload"}},
        {"connection entry missing",
         [](StoreFixture& s) {
             writeFile(s.programDir() + "/dbxconnections.ini", "[Other]\r\nDatabase=x\r\n");
         },
         {"FAIL  dbxconnections.ini: no section [Lindam]", "may upload",
          "verdict: the program cannot upload"}},
        {"wrong store id",
         [](StoreFixture& s) { s.writeStoreSettings("S999"); },
         {"ok    Quorvel.ini: stockid 'S999'", "FAIL  server ",
          "no STOCK_ITEM row for store 'S999'"}},
        {"store not allowed",
         [](StoreFixture& s) { s.execServer("update STOCK_ITEM set UPLOAD_YN = 'y'"); },
         {"FAIL  server ", "UPLOAD_YN 'y', may not upload"}},
        {"wrong server password",
         [](StoreFixture& s) { s.writeGatewaySettings(s.serverPort(), "wrong-password"); },
         {"FAIL  server ", "error reply <RESULT>"}},
        {"server down", [](StoreFixture& s) { s.stopServer(); }, {"FAIL  server "}},
    };
    for (const CheckCase& c : cases) {
        StoreFixture store;
        addDay(store);
        addPendingBill(store);
        store.startServer();
        c.breakIt(store);
        const ProcessResult result = store.run({"--check", kDay});
        const bool good = contains(c.expectedLines.back(), "can upload");
        EXPECT_EQ(result.status.describe(), good ? "exit 0" : "exit 1") << c.name << result.out;
        EXPECT_EQ(result.out.rfind("DataUpload 1.1.0", 0), 0u) << c.name;
        for (const std::string& part : c.expectedLines) {
            EXPECT_TRUE(contains(result.out, part)) << c.name << ": " << part << "\n" << result.out;
        }
        for (const char* secret : {kGatewayPassword, "wrong-password", kDatabasePassword}) {
            EXPECT_FALSE(contains(result.out + result.err, secret)) << c.name;
        }
        // Nothing sent, nothing marked, no file written.
        EXPECT_EQ(store.serverRequests("sql_scripts.php"), 0) << c.name;
        EXPECT_EQ(store.localRows("select count(*) from SAL_MASTER where UPLOAD is null").at(0),
                  "1")
            << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(store.diagDir())) << c.name;
    }
}

TEST(Check, ADateWithoutRowsNamesTheLatestDate) {
    StoreFixture store;
    addDay(store);
    store.startServer();
    const ProcessResult result = store.run({"--check", "2026/12/5"});
    EXPECT_EQ(result.status.describe(), "exit 0") << result.out;
    EXPECT_TRUE(contains(result.out,
                         "warn  rows of '2026/12/5': none; the latest SAL_DATE in "
                         "POS_MASTER is '2026/12/15'"))
        << result.out;
}

// The settings templates that come with the program hold "<...>" to be filled in: one left so
// is a FAIL naming its key, and nothing that needs the file is tried (no connection to a
// placeholder host, no database opened by a placeholder path).
TEST(Check, AValueLeftAsTheTemplatesPlaceholderIsAFailNamingTheKey) {
    const struct {
        const char* file;
        const char* section;
        const char* key;
        bool serverAsked;
        bool databaseOpened;
    } cases[] = {
        {"httpset.ini", "set", "host", false, true},
        {"httpset.ini", "set", "password", false, true},
        {"httpset.ini", "set", "ca_file", false, true},
        {"Quorvel.ini", "privite", "stockid", false, true},
        {"dbxconnections.ini", "Lindam", "Database", true, false},
        {"dbxconnections.ini", "Lindam", "Password", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.key);
        StoreFixture store;
        addDay(store);
        store.startServer();
        // The first of a key counts: the placeholder stands before the fixture's own value.
        const std::string path = store.programDir() + "/" + c.file;
        std::string text = readFile(path);
        const std::string header = std::string("[") + c.section + "]\r\n";
        ASSERT_EQ(text.rfind(header, 0), 0u) << text;
        text.insert(header.size(), std::string(c.key) + "=<fill in>\r\n");
        writeFile(path, text);

        const ProcessResult result = store.run({"--check", kDay});
        EXPECT_EQ(result.status.describe(), "exit 1") << result.out;
        EXPECT_TRUE(contains(result.out, std::string("FAIL  ") + c.file + ": \"" + c.key +
                                             "\" in [" + c.section + "] is not filled in"))
            << result.out;
        EXPECT_EQ(contains(result.out, "database: opened"), c.databaseOpened) << result.out;
        EXPECT_EQ(store.serverRequests("index.php"), c.serverAsked ? 1 : 0) << result.out;
        EXPECT_TRUE(contains(result.out, "verdict: the program cannot upload")) << result.out;
    }
}

TEST(Display, ANamedDisplayThatCannotBeOpenedIsAnErrorNotAHeadlessRun) {
    StoreFixture store;
    store.startServer();
    ProcessOptions options = store.programOptions({"DISPLAY=:987"});
    std::erase_if(options.env,
                  [](const std::string& e) { return e.rfind("DATAUPLOAD_HEADLESS=", 0) == 0; });
    options.unsetEnv = {"DATAUPLOAD_HEADLESS"};
    const ProcessResult result =
        runProcess(store.programDir() + "/DataUpload", {"B1", kDay, "0"}, options, 60s);
    EXPECT_EQ(result.status.describe(), "exit 1");
    EXPECT_EQ(result.err, "Can't open display: :987\n");
    EXPECT_EQ(store.serverRequests("index.php"), 0);
    EXPECT_TRUE(contains(logOf(store), "end: exit 1, Can't open display: :987"));
}

}  // namespace
}  // namespace du::test
