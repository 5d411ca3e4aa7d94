// The store's database layer: the connection profile, SQLConnection1 and the two command row
// sets, against a real embedded database made from the sample schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "localdb/local_database.h"
#include "tests/support/firebird_fixture.h"
#include "tests/support/test_env.h"

namespace du {
namespace {

using test::databaseErrorOf;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The entry as the data-access layer writes it, pointing at `database`.
Entries standardEntries(const std::string& database) {
    return {{"DriverName", "Interbase"},
            {"Database", database},
            {"RoleName", "RoleName"},
            {"User_Name", "SYSDBA"},
            {"Password", "masterkey"},
            {"ServerCharSet", ""},
            {"SQLDialect", "3"},
            {"BlobSize", "-1"},
            {"CommitRetain", "False"},
            {"WaitOnLocks", "True"},
            {"ErrorResourceFile", ""},
            {"LocaleCode", "0000"},
            {"Interbase TransIsolation", "ReadCommited"},
            {"Trim Char", "False"}};
}

Entries with(Entries entries, const std::string& key, const std::string& value) {
    for (auto& entry : entries) {
        if (entry.first == key) {
            entry.second = value;
            return entries;
        }
    }
    entries.emplace_back(key, value);
    return entries;
}

std::string section(const std::string& name, const Entries& entries) {
    std::string text = "[" + name + "]\r\n";
    for (const auto& [key, value] : entries) text += key + "=" + value + "\r\n";
    return text;
}

// SQLConnection1 with ClientDataSet1 and ClientDataSet2 wired as the main window wires them.
struct Components {
    explicit Components(const std::string& profilePath)
        : SQLConnection1(profilePath, "Lindam"),
          SQLDataSet1(SQLConnection1),
          SQLDataSet2(SQLConnection1),
          DataSetProvider1(SQLDataSet1),
          DataSetProvider2(SQLDataSet2),
          ClientDataSet1(DataSetProvider1),
          ClientDataSet2(DataSetProvider2) {}

    TSQLConnection SQLConnection1;
    TSQLDataSet SQLDataSet1;
    TSQLDataSet SQLDataSet2;
    TDataSetProvider DataSetProvider1;
    TDataSetProvider DataSetProvider2;
    TClientDataSet ClientDataSet1;
    TClientDataSet ClientDataSet2;
};

class LocalDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        databasePath_ = test::createDatabase(dir_.path(), test::sampleSchema(), "POSDATA.GDB");
        writeProfile(section("Lindam", standardEntries(databasePath_)));
    }
    void writeProfile(const std::string& text) { test::writeFile(profilePath_, text); }
    std::unique_ptr<platform::fb::Connection> direct() { return test::openDatabase(databasePath_); }
    void open(TClientDataSet& rows, const std::string& sql) {
        rows.Close();
        rows.SetCommandText(sql);
        rows.Open();
    }

    test::TempDir dir_;
    std::string databasePath_;
    std::string profilePath_ = dir_.file("dbxconnections.ini");
};

TEST_F(LocalDatabaseTest, ProfileGivesTheConnectionItsParameters) {
    writeProfile(section("Other", {{"DriverName", "Interbase"}}) +
                 section("Lindam", with(with(with(standardEntries("127.0.0.1:C:\\Data\\POS.GDB"),
                                                  "SQLDialect", "1"),
                                             "WaitOnLocks", "False"),
                                        "VendorLib", "fbclient.dll")));
    const ConnectionProfile profile = ConnectionProfile::load(profilePath_, "Lindam");
    const platform::fb::ConnectParams params = profile.connectParams();
    EXPECT_EQ(params.database, "127.0.0.1:C:\\Data\\POS.GDB");
    EXPECT_EQ(params.user, "SYSDBA");
    EXPECT_EQ(params.password, "masterkey");
    EXPECT_EQ(params.role, "");  // the placeholder
    EXPECT_EQ(params.dialect, 1);
    EXPECT_FALSE(params.waitOnLocks);
    EXPECT_EQ(params.clientLibrary, "fbclient.dll");
    EXPECT_EQ(params.charset, "NONE");

    writeProfile(section("Lindam", with(standardEntries("x.fdb"), "RoleName", "CASHIER")));
    const platform::fb::ConnectParams defaults =
        ConnectionProfile::load(profilePath_, "Lindam").connectParams();
    EXPECT_EQ(defaults.role, "CASHIER");
    EXPECT_EQ(defaults.dialect, 3);
    EXPECT_TRUE(defaults.waitOnLocks);
    EXPECT_EQ(defaults.clientLibrary, platform::fb::defaultClientLibrary());
}

TEST_F(LocalDatabaseTest, ConnectionFailuresAreDatabaseErrorsAtFirstUseAndRetried) {
    struct Case {
        const char* what;
        std::string profile;  // empty: no profile file
        std::string expected;
    };
    const Entries entries = standardEntries(databasePath_);
    const std::vector<Case> cases = {
        {"no profile file", "", "dbxconnections.ini"},
        {"no entry", section("Lindam2", entries), "Lindam"},
        {"other driver", section("Lindam", with(entries, "DriverName", "MSSQL")), "MSSQL"},
        {"bad dialect", section("Lindam", with(entries, "SQLDialect", "4")), "SQLDialect"},
        {"client library", section("Lindam", with(entries, "VendorLib", "libnot-a-client.so")),
         "libnot-a-client.so"},
        {"database file", section("Lindam", with(entries, "Database", dir_.file("none.gdb"))),
         dir_.file("none.gdb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(profilePath_.c_str());
        if (!c.profile.empty()) writeProfile(c.profile);
        Components components(profilePath_);
        const std::string message = databaseErrorOf([&] {
            components.ClientDataSet1.SetCommandText("select * from STOCK_ITEM");
            components.ClientDataSet1.Open();
        });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_FALSE(components.ClientDataSet1.Active());
        EXPECT_FALSE(components.SQLConnection1.connected());

        // The profile is read again at the next use: once corrected, the connection opens.
        writeProfile(section("Lindam", entries));
        components.ClientDataSet1.Open();
        EXPECT_TRUE(components.ClientDataSet1.Active());
    }
}

TEST_F(LocalDatabaseTest, ConnectionOpensOnFirstUseAndStaysOpen) {
    Components c(profilePath_);
    EXPECT_FALSE(c.SQLConnection1.connected());
    c.ClientDataSet1.SetCommandText("UPDATE SAL_MASTER SET UPLOAD = 'Y'  WHERE UPLOAD = 'W' ");
    c.ClientDataSet1.Execute();  // changes no rows, and is no error
    ASSERT_TRUE(c.SQLConnection1.connected());
    platform::fb::Connection* first = &c.SQLConnection1.connection();

    // A profile that no longer works does not matter to the open connection.
    writeProfile("");
    open(c.ClientDataSet2, "select * from SAL_SUB");
    EXPECT_EQ(&c.SQLConnection1.connection(), first);
}

TEST_F(LocalDatabaseTest, AnEmbeddedStoreDatabaseIsReadThroughACacheOf256Pages) {
    Components c(profilePath_);
    open(c.ClientDataSet1, "SELECT MON$PAGE_BUFFERS FROM MON$DATABASE");
    EXPECT_EQ(c.ClientDataSet1.field(0).asString(), "256");
}

TEST_F(LocalDatabaseTest, RowSetHoldsTheWholeResultWithTheCursorOnTheFirstRow) {
    auto db = direct();
    for (const char* no : {"0100003", "0100001", "0100002"}) {
        db->execute(std::string("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, MCH_NO, TOTAL_AMT) "
                                "VALUES ('2026/12/15', '") +
                    no + "', '01', 12.5)");
    }
    db->execute("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO) VALUES ('2026/12/16', '0100009')");

    Components c(profilePath_);
    TClientDataSet& A = c.ClientDataSet1;
    open(A, "select * from POS_MASTER WHERE SAL_DATE = '2026/12/15' ORDER BY SAL_NO");
    ASSERT_EQ(A.rowCount(), 3u);
    EXPECT_EQ(A.fieldDefs().front().name, "SAL_DATE");
    EXPECT_EQ(A.fieldDefs().back().name, "SIGNATURE");
    std::vector<std::string> seen;
    for (; !A.eof(); A.next()) seen.push_back(A.fieldByName("SAL_NO").asString());
    EXPECT_EQ(seen, (std::vector<std::string>{"0100001", "0100002", "0100003"}));
    A.first();
    EXPECT_EQ(A.fieldByName("sal_no").asString(), "0100001");
    EXPECT_EQ(A.fieldByName("TOTAL_AMT").asFloat(), 12.5);
    EXPECT_EQ(A.fieldByName("TOTAL_AMT").dataType(), FieldType::ftFMTBcd);
    EXPECT_TRUE(A.fieldByName("SIGNATURE").isNull());

    const std::string missing = databaseErrorOf([&] { A.fieldByName("NO_SUCH_FIELD"); });
    EXPECT_NE(missing.find("NO_SUCH_FIELD"), std::string::npos) << missing;
}

TEST_F(LocalDatabaseTest, CommandTextChangesOnlyWhileClosedAndReopeningDiscardsTheOldRows) {
    auto db = direct();
    db->execute("INSERT INTO SAL_MASTER (MASTERBILLID, UPLOAD) VALUES ('B1', 'W')");
    db->execute("INSERT INTO SAL_MASTER (MASTERBILLID, UPLOAD) VALUES ('B2', 'W')");

    Components c(profilePath_);
    TClientDataSet& A = c.ClientDataSet1;
    open(A, "select * from SAL_MASTER WHERE UPLOAD = 'W' ");
    ASSERT_EQ(A.rowCount(), 2u);
    const std::string refused = databaseErrorOf([&] { A.SetCommandText("select 1 from X"); });
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(A.CommandText(), "select * from SAL_MASTER WHERE UPLOAD = 'W' ");
    EXPECT_EQ(A.rowCount(), 2u);

    open(A, "select MASTERBILLID from SAL_MASTER WHERE UPLOAD = 'Y' ");
    EXPECT_EQ(A.rowCount(), 0u);
    EXPECT_TRUE(A.eof());
    EXPECT_EQ(A.fieldCount(), 1u);

    // A query that fails leaves the row set closed and empty.
    A.Close();
    A.SetCommandText("select * from NO_SUCH_TABLE");
    EXPECT_THROW(A.Open(), DatabaseError);
    EXPECT_FALSE(A.Active());
    EXPECT_EQ(A.rowCount(), 0u);
}

// A big day is read as the walk goes; the window gets its turn between batches of rows all
// along the walk, not once before or after it. Set before the connection opens, as the main
// window sets it.
TEST_F(LocalDatabaseTest, WhileFetchingRunsBetweenBatchesAllAlongTheWalk) {
    constexpr int kRows = 2000;
    direct()->execute(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(kRows) +
        ") DO BEGIN INSERT INTO POS_SUB (SAL_DATE, SAL_NO, LINE_NO) VALUES ('2026/12/15', "
        "'01' || LPAD(:I, 5, '0'), 1); I = I + 1; END END");

    Components c(profilePath_);
    int walked = 0;
    std::vector<int> turns;  // how far the walk was at each turn
    c.SQLConnection1.SetWhileFetching([&] { turns.push_back(walked); });
    TClientDataSet& A = c.ClientDataSet1;
    open(A, "select SAL_NO from POS_SUB order by SAL_NO");
    for (; !A.eof(); A.next()) {
        char number[16];
        std::snprintf(number, sizeof number, "01%05d", walked++);
        EXPECT_EQ(A.field(0).asString(), number);
    }
    EXPECT_EQ(walked, kRows);
    ASSERT_GE(turns.size(), 2u) << "no turn for the window during the walk";
    EXPECT_LT(turns.size(), static_cast<std::size_t>(kRows / 10)) << "a turn at every row";
    EXPECT_TRUE(std::is_sorted(turns.begin(), turns.end()));
    EXPECT_LT(turns.front(), kRows / 2);
    EXPECT_GT(turns.back(), kRows / 2);
}

TEST_F(LocalDatabaseTest, EachExecuteIsCommittedOnItsOwn) {
    auto db = direct();
    db->execute("INSERT INTO SAL_MASTER (MASTERBILLID, UPLOAD) VALUES ('B1', NULL)");
    db->execute("INSERT INTO SAL_MASTER (MASTERBILLID, UPLOAD) VALUES ('B2', 'Y')");
    db->execute("INSERT INTO SAL_MASTER (MASTERBILLID, UPLOAD) VALUES ('B3', 'X')");

    Components c(profilePath_);
    TClientDataSet& A = c.ClientDataSet1;
    A.Close();
    A.SetCommandText("UPDATE SAL_MASTER SET UPLOAD = 'W'  WHERE UPLOAD  IS NULL OR UPLOAD <> 'Y' ");
    A.Execute();
    // Seen at once by another attachment: nothing waits for a commit of the row set's own.
    RowSet rows;
    db->query("SELECT MASTERBILLID FROM SAL_MASTER WHERE UPLOAD = 'W' ORDER BY 1", rows);
    ASSERT_EQ(rows.rowCount(), 2u);
    EXPECT_EQ(rows.field(0).asString(), "B1");

    // A rejected statement does not undo the ones before it.
    A.Close();
    A.SetCommandText("UPDATE SAL_MASTER SET UPLOAD = 'TOO LONG' WHERE UPLOAD = 'W'");
    EXPECT_THROW(A.Execute(), DatabaseError);
    db->query("SELECT COUNT(*) FROM SAL_MASTER WHERE UPLOAD = 'W'", rows);
    EXPECT_EQ(rows.field(0).asString(), "2");
}

TEST_F(LocalDatabaseTest, RoleOfTheProfileIsTakenAndItsPlaceholderIsNot) {
    // Both roles exist and are granted, so only the profile decides which one is taken.
    auto db = direct();
    db->execute("CREATE ROLE CASHIER");
    db->execute("CREATE ROLE ROLENAME");
    db->execute("GRANT CASHIER TO CLERK");
    db->execute("GRANT ROLENAME TO CLERK");
    const Entries clerk = with(standardEntries(databasePath_), "User_Name", "CLERK");
    const std::vector<std::pair<std::string, std::string>> cases = {{"RoleName", "NONE"},
                                                                    {"CASHIER", "CASHIER"}};
    for (const auto& [role, expected] : cases) {
        SCOPED_TRACE(role);
        writeProfile(section("Lindam", with(clerk, "RoleName", role)));
        Components c(profilePath_);
        open(c.ClientDataSet1, "SELECT CURRENT_USER AS U, CURRENT_ROLE AS R FROM RDB$DATABASE");
        EXPECT_EQ(c.ClientDataSet1.fieldByName("U").asString().substr(0, 5), "CLERK");
        const std::string current = c.ClientDataSet1.fieldByName("R").asString();
        EXPECT_EQ(current.substr(0, current.find_last_not_of(' ') + 1), expected);
    }
}

}  // namespace
}  // namespace du
