// Failures whose cause is at the store, not at the server: each box says so. A diagnostic file
// that cannot be written names the file, the store's database that cannot be reached names
// that database, and a fresh install names its missing settings files.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/store_fixture.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDay = "2026/12/15";

// A receipt of the day at till 01 with a line, and a pending bill of each sale type.
void addDayAndBills(StoreFixture& store) {
    store.execLocal(
        "insert into POS_MASTER (SAL_DATE, SAL_NO, MCH_NO) values ('2026/12/15', "
        "'0100001', '01')");
    store.execLocal(
        "insert into POS_SUB (SAL_DATE, SAL_NO, LINE_NO) values ('2026/12/15', "
        "'0100001', 1)");
    store.execLocal("insert into SAL_MASTER (MASTERBILLID, STOCK_ID) values ('B001', 'S001')");
    store.execLocal("insert into SALBK_MASTER (MASTERBILLID, STOCK_ID) values ('K001', 'S001')");
}

// The boxes the headless program showed, one per line of its standard error.
std::vector<std::string> boxes(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Error: ", 0) == 0 || line.rfind("Message: ", 0) == 0 ||
            line.rfind("Warning: ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

std::string cannotCreate(const std::string& path) {
    return "Error: Cannot create file \"" + path + "\". ";
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Each diagnostic file in turn cannot be written (a folder stands where it goes): the cycle
// ends at that write with the error box naming the file, never with a connection box.
TEST(LocalCauses, ADiagnosticFileThatCannotBeWrittenIsNamedInTheErrorBox) {
    struct Case {
        const char* file;
        const char* saleType;
        std::vector<std::string> serverArgs;
        const char* boxBefore;  // a box the cycle shows first (its CR LF a space), or nothing
    };
    const Case cases[] = {
        {"Result.txt", "0", {}, nullptr},     // the store check's reply
        {"message.txt", "0", {}, nullptr},    // the bills' reply
        {"SQL.TXT", "1", {}, nullptr},        // sale type 1's bills' script
        {"possql.txt", "2", {}, nullptr},     // the receipts' script
        {"uploaderr.txt", "2", {}, nullptr},  // the list at the day's end
        {"messageerr.txt",
         "0",
         {"--fault", "status:500@script#1"},
         "Message: Connection problem! "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        StoreFixture store;
        addDayAndBills(store);
        store.startServer(c.serverArgs);
        fs::create_directory(store.diagDir() + "/" + c.file);
        const ProcessResult result = store.run({"B001", kDay, c.saleType});
        EXPECT_EQ(result.status.describe(), "exit 1") << result.err;
        const std::vector<std::string> shown = boxes(result.err);
        ASSERT_EQ(shown.size(), c.boxBefore ? 2u : 1u) << result.err;
        if (c.boxBefore) {
            EXPECT_EQ(shown[0], c.boxBefore);
        }
        EXPECT_TRUE(startsWith(shown.back(), cannotCreate(store.diagDir() + "/" + c.file)))
            << shown.back();
        EXPECT_NE(shown.back().find("Is a directory"), std::string::npos) << shown.back();
    }
}

// The diagnostic folder read-only, or full, from the start: the store check's reply file is
// the first write, and the box says which file and why. Both need a mount of the test's own.
TEST(LocalCauses, AReadOnlyOrFullDiagnosticFolderIsNamedInTheErrorBox) {
    if (!runProcess("unshare", {"-m", "true"}, {}, 30s).status.success())
        GTEST_SKIP() << "no mount namespace for this user (run as root)";
    const std::pair<const char*, const char*> cases[] = {
        {"mount --bind \"$d\" \"$d\" && mount -o remount,ro,bind \"$d\" \"$d\"",
         "Read-only file system"},
        {"mount -t tmpfs -o size=64k tmpfs \"$d\" && { head -c 1M /dev/zero > \"$d/filler\" || "
         "true; }",
         "No space left on device"},
    };
    for (const auto& [mount, cause] : cases) {
        SCOPED_TRACE(cause);
        StoreFixture store;
        addDayAndBills(store);
        store.startServer();
        const std::string script = std::string("d=$1; shift; ") + mount + " && exec \"$@\"";
        const ProcessResult result =
            runProcess("unshare",
                       {"-m", "bash", "-c", script, "in-namespace", store.diagDir(),
                        store.programDir() + "/DataUpload", "B001", kDay, "0"},
                       store.programOptions({}), 60s);
        EXPECT_EQ(result.status.describe(), "exit 1") << result.err;
        const std::vector<std::string> shown = boxes(result.err);
        ASSERT_EQ(shown.size(), 1u) << result.err;
        EXPECT_EQ(shown[0], cannotCreate(store.diagDir() + "/Result.txt") + cause);
        EXPECT_EQ(store.serverRequests("sql_scripts.php"), 0) << "nothing sent after the box";
    }
}

// The store's Firebird server goes away while the program waits on the central server with
// the bills: the next statement at the store fails, and the box says it was the store's
// database, which one, and the client's own text.
TEST(LocalCauses, ALostStoreDatabaseIsNamedInTheErrorBox) {
    StoreFixture store;
    store.serveStoreDatabase();
    addDayAndBills(store);
    store.startServer({"--fault", "delay:3000@script#1"});
    const std::unique_ptr<Process> program = store.start({"B001", kDay, "0"});
    ASSERT_TRUE(program->waitForOutput(
        [&](const std::string&, const std::string&) {
            return store.serverLog().find("fault delay:3000 on sql_scripts.php #1") !=
                   std::string::npos;
        },
        60s))
        << program->stderrText();
    store.killStoreDatabaseServer();
    const std::optional<ExitStatus> status = program->wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->describe(), "exit 1") << program->stderrText();
    const std::vector<std::string> shown = boxes(program->stderrText());
    ASSERT_EQ(shown.size(), 1u) << program->stderrText();
    EXPECT_TRUE(startsWith(shown[0], "Error: Lost the connection to the store's database \"" +
                                         store.localDbPath() + "\": "))
        << shown[0];
    // The bills stay unmarked: the next run sends them again.
    store.restartStoreDatabaseServer();
    EXPECT_EQ(store.localRows("select UPLOAD from SAL_MASTER"), std::vector<std::string>{"W"});
}

// A fresh install: none of the three settings files. Whatever the first box is (here the
// server cannot be reached, as no server is set), it names the missing files.
TEST(LocalCauses, MissingSettingsFilesAreNamedInTheBox) {
    StoreFixture store;
    for (const char* file : {"httpset.ini", "Quorvel.ini", "dbxconnections.ini"})
        fs::remove(store.programDir() + "/" + file);
    const ProcessResult result = store.run({"B001", kDay, "0"});
    EXPECT_EQ(result.status.describe(), "exit 1") << result.err;
    const std::vector<std::string> shown = boxes(result.err);
    ASSERT_EQ(shown.size(), 1u) << result.err;
    const std::string note = " Settings files missing in " + store.programDir() +
                             ": httpset.ini, Quorvel.ini, dbxconnections.ini";
    ASSERT_GT(shown[0].size(), note.size());
    EXPECT_EQ(shown[0].substr(shown[0].size() - note.size()), note) << shown[0];
    EXPECT_NE(store.diagFile("DataUpload.log").value_or("").find(note.substr(1)),
              std::string::npos);

    // With the files in place, no note.
    store.writeStoreSettings("S001");
    store.writeConnectionProfile();
    store.startServer();
    const ProcessResult whole = store.run({"B001", kDay, "0"});
    EXPECT_EQ(whole.status.describe(), "exit 0") << whole.err;
    EXPECT_EQ(whole.err.find("Settings files missing"), std::string::npos) << whole.err;
}

}  // namespace
}  // namespace du::test
