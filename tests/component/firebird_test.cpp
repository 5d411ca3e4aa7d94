// The database adapter against real embedded Firebird databases made by the tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/number_format.h"
#include "common/row_set.h"
#include "firebird/connection.h"
#include "firebird/short_texts.h"
#include "tests/support/firebird_fixture.h"
#include "tests/support/loopback_firebird.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_env.h"

namespace du {
namespace {

using platform::fb::Connection;
using test::createDatabase;
using test::databaseErrorOf;
using test::embeddedParams;
using test::openDatabase;
using test::TempDir;

// A database made by the test from a small script of its own.
class FirebirdTest : public ::testing::Test {
  protected:
    std::unique_ptr<Connection> makeDatabase(const std::string& script) {
        path_ = createDatabase(dir_.path(), script);
        return openDatabase(path_);
    }
    TempDir dir_;
    std::string path_;
};

struct TypeCase {
    const char* declaration;
    const char* literal;
    FieldType type;
    const char* text;
    double number;
};

// One column per case: a row of the literals, then a row of nulls.
const std::vector<TypeCase> kTypeCases = {
    {"VARCHAR(20)", "' a b '", FieldType::ftString, " a b ", 0},
    {"CHAR(5)", "'ab'", FieldType::ftFixedChar, "ab   ", 0},
    {"SMALLINT", "-12", FieldType::ftSmallint, "-12", -12},
    {"INTEGER", "2147483647", FieldType::ftInteger, "2147483647", 2147483647},
    {"BIGINT", "-999999999999999", FieldType::ftLargeint, "-999999999999999", -999999999999999},
    {"BIGINT", "1234567890123456789", FieldType::ftLargeint, "1234567890123456789",
     1234567890123456789.0},
    {"FLOAT", "2.5", FieldType::ftFloat, "2.5", 2.5},
    {"DOUBLE PRECISION", "1234.5", FieldType::ftFloat, "1234.5", 1234.5},
    {"DOUBLE PRECISION", "100.0", FieldType::ftFloat, "100", 100},
    {"DOUBLE PRECISION", "0.000001", FieldType::ftFloat, "1E-6", 0.000001},
    {"NUMERIC(12,2)", "-1234.50", FieldType::ftFMTBcd, "-1234.5", -1234.5},
    {"NUMERIC(12,2)", "0.00", FieldType::ftFMTBcd, "0", 0},
    {"NUMERIC(15,4)", "0.0001", FieldType::ftFMTBcd, "0.0001", 0.0001},
    {"NUMERIC(18,4)", "12345678901.2345", FieldType::ftFMTBcd, "12345678901.2345",
     12345678901.2345},
    {"NUMERIC(18,4)", "123456789012.3456", FieldType::ftFMTBcd, "123456789012.346",
     123456789012.3456},
    {"NUMERIC(18,8)", "0.00000123", FieldType::ftFMTBcd, "1.23E-6", 0.00000123},
    {"NUMERIC(4,2)", "12.30", FieldType::ftFMTBcd, "12.3", 12.3},
    {"DECIMAL(9,3)", "-0.5", FieldType::ftFMTBcd, "-0.5", -0.5},
    {"NUMERIC(15,0)", "100", FieldType::ftFMTBcd, "100", 100},
    {"DATE", "'2026-12-15'", FieldType::ftDate, "2026/12/15", 0},
    {"DATE", "'2024-02-29'", FieldType::ftDate, "2024/02/29", 0},
    {"DATE", "'1858-11-16'", FieldType::ftDate, "1858/11/16", 0},
    {"DATE", "'0001-01-01'", FieldType::ftDate, "0001/01/01", 0},
    {"TIME", "'07:05:09'", FieldType::ftTime, "07:05:09", 0},
    {"TIME", "'23:59:59.9999'", FieldType::ftTime, "23:59:59", 0},
    {"TIMESTAMP", "'2026-12-15 13:45:07'", FieldType::ftTimeStamp, "2026/12/15 13:45:07", 0},
    {"TIMESTAMP", "'2026-12-15 00:00:00'", FieldType::ftTimeStamp, "2026/12/15", 0},
    {"TIMESTAMP", "'2026-12-15 00:00:00.5'", FieldType::ftTimeStamp, "2026/12/15 00:00:00", 0},
    {"BLOB SUB_TYPE TEXT", "'memo text'", FieldType::ftMemo, "memo text", 0},
    {"BLOB SUB_TYPE 0", "'binary'", FieldType::ftBlob, "", 0},
    {"BOOLEAN", "TRUE", FieldType::ftBoolean, "True", 1},
    {"BOOLEAN", "FALSE", FieldType::ftBoolean, "False", 0},
};

TEST_F(FirebirdTest, EveryTypeGivesItsFieldTypeTextAndNumberAndNullTest) {
    std::string columns, literals, nulls;
    for (std::size_t i = 0; i < kTypeCases.size(); ++i) {
        const std::string separator = i == 0 ? "" : ", ";
        columns += separator + "C" + std::to_string(i) + " " + kTypeCases[i].declaration;
        literals += separator + kTypeCases[i].literal;
        nulls += separator + "NULL";
    }
    auto db = makeDatabase("CREATE TABLE T (ID INTEGER, " + columns + ");");
    db->execute("INSERT INTO T VALUES (1, " + literals + ")");
    db->execute("INSERT INTO T VALUES (2, " + nulls + ")");

    RowSet rows;
    db->query("SELECT * FROM T ORDER BY ID", rows);
    ASSERT_EQ(rows.rowCount(), 2u);
    ASSERT_EQ(rows.fieldCount(), kTypeCases.size() + 1);
    for (std::size_t i = 0; i < kTypeCases.size(); ++i) {
        const TypeCase& c = kTypeCases[i];
        SCOPED_TRACE(std::string(c.declaration) + " " + c.literal);
        const FieldRef field = rows.field(i + 1);
        EXPECT_EQ(field.name(), "C" + std::to_string(i));
        EXPECT_TRUE(field.isDataField());
        EXPECT_EQ(fieldTypeName(field.dataType()), std::string(fieldTypeName(c.type)));
        rows.first();
        EXPECT_FALSE(field.isNull());
        EXPECT_EQ(field.asString(), c.text);
        EXPECT_DOUBLE_EQ(field.asFloat(), c.number);
        rows.next();
        EXPECT_TRUE(field.isNull());
        EXPECT_EQ(field.asString(), "");
        EXPECT_EQ(field.asFloat(), 0);
    }
}

// Decimal text of `magnitude` scaled by 10^-scale, as an SQL literal.
std::string scaledLiteral(bool negative, unsigned long long magnitude, int scale) {
    std::string digits = std::to_string(magnitude);
    if (digits.size() <= static_cast<std::size_t>(scale)) {
        digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
    }
    if (scale > 0) digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    return (negative ? "-" : "") + digits;
}

TEST_F(FirebirdTest, ScaledNumbersAreWrittenInTheGeneralFormatAtEveryBoundary) {
    auto db = makeDatabase("CREATE TABLE N (S2 NUMERIC(18,2), S8 NUMERIC(18,8));");
    const unsigned long long magnitudes[] = {
        1,
        9,
        10,
        999,
        1000,
        1001,
        99999,
        100000,
        100001,
        123456789,
        100000000,
        999999999999999,
        1000000000000000,
        1000000000000001,
        123456789012345678,
        900719925474099,
    };
    std::vector<std::string> literals;
    for (const bool negative : {false, true}) {
        for (const unsigned long long m : magnitudes) {
            db->execute("INSERT INTO N VALUES (" + scaledLiteral(negative, m, 2) + ", " +
                        scaledLiteral(negative, m, 8) + ")");
            literals.push_back(scaledLiteral(negative, m, 2));
            literals.push_back(scaledLiteral(negative, m, 8));
        }
    }
    RowSet rows;
    db->query("SELECT S2, S8 FROM N", rows);
    ASSERT_EQ(rows.rowCount(), literals.size() / 2);
    std::size_t next = 0;
    for (rows.first(); !rows.eof(); rows.next()) {
        for (std::size_t column = 0; column < 2; ++column) {
            const std::string& literal = literals[next++];
            SCOPED_TRACE(literal);
            const FieldRef field = rows.field(column);
            // The statement builder writes this text as it stands: it must be the general format.
            EXPECT_TRUE(field.textIsStatementNumber());
            EXPECT_EQ(field.asString(), formatGeneral(field.asFloat()));
            EXPECT_NEAR(field.asFloat(), std::stod(literal), std::fabs(std::stod(literal)) * 1e-15);
        }
    }
}

TEST_F(FirebirdTest, ColumnsAreNamedByTheirAliasesAndWideResultsAreComplete) {
    auto db = makeDatabase("CREATE TABLE T (A INTEGER);");
    std::string select = "SELECT COUNT(*) AS N";
    constexpr int kWide = 70;  // more columns than a first description holds
    for (int i = 1; i < kWide; ++i)
        select += ", " + std::to_string(i) + " AS C" + std::to_string(i);
    RowSet rows;
    db->query(select + " FROM T", rows);
    ASSERT_EQ(rows.fieldCount(), static_cast<std::size_t>(kWide));
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.fieldByName("N").asString(), "0");
    EXPECT_EQ(rows.fieldByName("N").dataType(), FieldType::ftLargeint);
    EXPECT_EQ(rows.field(kWide - 1).name(), "C" + std::to_string(kWide - 1));
    EXPECT_EQ(rows.field(kWide - 1).asString(), std::to_string(kWide - 1));
}

TEST_F(FirebirdTest, EmptyResultHasItsFieldsAndNoRows) {
    auto db = makeDatabase(test::sampleSchema());
    RowSet rows;
    db->query("SELECT * FROM POS_MASTER WHERE SAL_DATE = '2026/12/15'", rows);
    EXPECT_EQ(rows.rowCount(), 0u);
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_TRUE(rows.eof());
    EXPECT_EQ(rows.fieldByName("SAL_NO").dataType(), FieldType::ftString);
}

TEST_F(FirebirdTest, AQueryReplacesTheRowSetAndAFailedOneLeavesIt) {
    auto db = makeDatabase("CREATE TABLE T (A INTEGER, B VARCHAR(5));");
    db->execute("INSERT INTO T VALUES (1, 'x')");
    db->execute("INSERT INTO T VALUES (2, 'y')");
    RowSet rows;
    db->query("SELECT A, B FROM T ORDER BY A", rows);
    rows.next();
    db->query("SELECT B FROM T WHERE A = 2", rows);
    EXPECT_EQ(rows.fieldCount(), 1u);
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.field(0).asString(), "y");  // the cursor is back on the first row

    EXPECT_THROW(db->query("SELECT NOPE FROM T", rows), DatabaseError);
    EXPECT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.field(0).asString(), "y");
}

TEST_F(FirebirdTest, EachExecuteIsCommittedAtOnceAndMayChangeNoRows) {
    auto db = makeDatabase(test::sampleSchema());
    auto other = openDatabase(path_);
    db->execute("UPDATE SAL_MASTER SET UPLOAD = 'Y' WHERE UPLOAD = 'W'");
    db->execute("INSERT INTO SAL_MASTER (MASTERBILLID, UPLOAD) VALUES ('B1', NULL)");
    db->execute("UPDATE SAL_MASTER SET UPLOAD = 'W' WHERE UPLOAD IS NULL OR UPLOAD <> 'Y'");
    RowSet rows;
    other->query("SELECT MASTERBILLID, UPLOAD FROM SAL_MASTER", rows);
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.fieldByName("UPLOAD").asString(), "W");
}

TEST_F(FirebirdTest, TransactionRunsDdlDmlAndQueriesAndRollsBackToNothing) {
    auto db = makeDatabase("CREATE TABLE T (A INTEGER);");
    RowSet rows;
    {
        auto tx = db->begin();
        tx->execute("INSERT INTO T VALUES (1)");
        tx->execute("INSERT INTO T VALUES (2)");
        tx->query("SELECT COUNT(*) FROM T", rows);
        EXPECT_EQ(rows.field(0).asString(), "2");  // its own rows are visible inside
        tx->rollback();
        EXPECT_THROW(tx->execute("INSERT INTO T VALUES (3)"), DatabaseError);
    }
    {
        auto tx = db->begin();
        tx->execute("INSERT INTO T VALUES (4)");
    }  // ended without commit
    db->query("SELECT COUNT(*) FROM T", rows);
    EXPECT_EQ(rows.field(0).asString(), "0");

    {
        auto tx = db->begin();
        tx->execute("CREATE TABLE U (B VARCHAR(3))");
        tx->execute("INSERT INTO T VALUES (5)");
        tx->commit();
    }
    {
        auto tx = db->begin();
        tx->execute("INSERT INTO U VALUES ('u')");
        tx->execute("DELETE FROM T WHERE A = 5");
        tx->execute("INSERT INTO T VALUES (6)");
        tx->commit();
    }
    db->query("SELECT A, B FROM T, U", rows);
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.field(0).asString(), "6");
    EXPECT_EQ(rows.field(1).asString(), "u");
}

TEST_F(FirebirdTest, Big5BytesSurviveByteExactAndMatchInConditions) {
    auto db = makeDatabase(test::sampleSchema());
    // Second bytes 0x61 ("a") and 0x5C (backslash) are where a converting layer would go wrong.
    const std::string name = "\xA4\x61\xB3\x5C\xA5\x5C\xB8\xEA";  // four Big5 characters
    const std::string memo = "\xB3\x5C\xA4\x61 memo";
    db->execute(
        "INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, CASHIER_ID, CUST_NAME, MEMO) VALUES "
        "('2026/12/15', '0100001', '\xA4\x61\xB3\x5C', '" +
        name + "', '" + memo + "')");
    RowSet rows;
    db->query("SELECT CASHIER_ID, CUST_NAME, MEMO FROM POS_MASTER WHERE CUST_NAME = '" + name + "'",
              rows);
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.fieldByName("CASHIER_ID").asString(), "\xA4\x61\xB3\x5C  ");
    EXPECT_EQ(rows.fieldByName("CUST_NAME").asString(), name);
    EXPECT_EQ(rows.fieldByName("MEMO").asString(), memo);
}

TEST_F(FirebirdTest, MemoLongerThanOneSegmentIsReadWhole) {
    auto db = makeDatabase("CREATE TABLE T (M BLOB SUB_TYPE TEXT);");
    // 100,000 bytes in five pieces, joined by the engine: one literal may not be that long.
    std::string expected;
    std::string block = "EXECUTE BLOCK AS DECLARE M BLOB SUB_TYPE TEXT = ''; BEGIN ";
    for (char c = 'a'; c < 'a' + 5; ++c) {
        const std::string piece = std::string(19999, c) + "\n";
        expected += piece;
        block += "M = M || '" + piece + "'; ";
    }
    db->execute(block + "INSERT INTO T VALUES (:M); END");
    RowSet rows;
    db->query("SELECT M FROM T", rows);
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.field(0).asString(), expected);
}

// A text of `size` bytes: Big5 characters (trail bytes 0x5C and 0x61 among them) in a run of
// letters, one character placed so that it straddles byte `straddle` when that is inside.
std::string memoText(std::size_t size, std::size_t straddle) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
    const std::string big5[] = {"\xB3\x5C", "\xA4\x61", "\xA5\x5C"};
    for (std::size_t at = 7, k = 0; at + 1 < size; at += 97, ++k) text.replace(at, 2, big5[k % 3]);
    if (straddle > 0 && straddle < size) text.replace(straddle - 1, 2, "\xA4\x5C");
    return text;
}

// Inserts the texts through EXECUTE BLOCK in pieces: one literal may not be as long as some.
void insertMemos(Connection& db, const std::vector<std::optional<std::string>>& texts) {
    for (std::size_t row = 0; row < texts.size(); ++row) {
        std::string block = "EXECUTE BLOCK AS DECLARE M BLOB SUB_TYPE TEXT = ";
        if (!texts[row]) {
            block += "NULL; BEGIN ";
        } else {
            block += "''; BEGIN ";
            for (std::size_t at = 0; at < texts[row]->size(); at += 20000)
                block += "M = M || '" + texts[row]->substr(at, 20000) + "'; ";
        }
        db.execute(block + "INSERT INTO T VALUES (" + std::to_string(row) + ", :M, :M, 'x'); END");
    }
}

TEST(FirebirdMemo, EveryTextArrivesWithItsRowByteForByteEmbeddedAndThroughAServer) {
    constexpr std::size_t kCopy = platform::fb::kShortTextBytes;
    struct MemoCase {
        const char* what;
        std::optional<std::string> text;
    };
    const std::vector<MemoCase> cases = {
        {"null", std::nullopt},
        {"empty", std::string()},
        {"one byte, a trail byte alone", std::string("\x5C")},
        {"the copy's width", memoText(kCopy, 0)},
        {"a Big5 character across the copy's end", memoText(kCopy + 1, kCopy)},
        {"one byte more than the copy", memoText(kCopy + 1, 0)},
        {"null after a long text", std::nullopt},
        {"32,765 bytes", memoText(32765, 32765 - 1)},
        {"32,766 bytes", memoText(32766, 32766 - 1)},
        {"a Big5 character across the first segment's end", memoText(40000, 32768)},
        {"short after a long text", std::string("\xB3\x5C short")},
        {"100,000 bytes", memoText(100000, 65536)},
    };
    TempDir dir;
    // B is declared in Big5: the client asks for no conversion, so its bytes come unchanged too.
    const std::string path = createDatabase(
        dir.path(),
        "CREATE TABLE T (ID INTEGER, M BLOB SUB_TYPE TEXT, B BLOB SUB_TYPE TEXT CHARACTER SET "
        "BIG5, S VARCHAR(4));");
    std::vector<std::optional<std::string>> texts;
    for (const MemoCase& c : cases) texts.push_back(c.text);
    insertMemos(*openDatabase(path), texts);

    test::LoopbackFirebird server;
    server.start();
    auto throughServer = embeddedParams(path);
    throughServer.database = server.databaseName(path);
    throughServer.password = test::kLoopbackDbPassword;
    for (const auto& [way, params] : {std::pair{"embedded", embeddedParams(path)},
                                      std::pair{"through a server", throughServer}}) {
        auto db = Connection::open(params);
        for (const char* select : {"select * from T order by ID",
                                   // Names twice: no derived table can hold it.
                                   "select ID, M, B, S, M from T order by ID"}) {
            SCOPED_TRACE(std::string(way) + ": " + select);
            RowSet rows;
            db->openCursor(select, rows);
            const std::size_t columns =
                std::string(select).find("M, B, S, M") != std::string::npos ? 5 : 4;
            ASSERT_EQ(rows.fieldCount(), columns);
            EXPECT_EQ(rows.field(1).name(), "M");
            EXPECT_EQ(rows.field(1).dataType(), FieldType::ftMemo);
            EXPECT_EQ(rows.field(2).dataType(), FieldType::ftMemo);
            EXPECT_EQ(rows.field(3).name(), "S");
            std::size_t row = 0;
            for (rows.first(); !rows.eof(); rows.next(), ++row) {
                ASSERT_LT(row, cases.size());
                SCOPED_TRACE(cases[row].what);
                EXPECT_EQ(rows.field(0).asString(), std::to_string(row));
                for (std::size_t f = 1; f < columns; ++f) {
                    if (f == 3) {
                        EXPECT_EQ(rows.field(f).asString(), "x");
                        continue;
                    }
                    EXPECT_EQ(rows.field(f).isNull(), !cases[row].text);
                    if (cases[row].text) {
                        EXPECT_TRUE(rows.field(f).text() == *cases[row].text);
                    }
                }
            }
            EXPECT_EQ(row, cases.size());
        }
    }
}

// A statement prepared once and run with texts: each run is committed on its own, and a text
// is compared byte for byte, with no quoting to get wrong.
TEST_F(FirebirdTest, APreparedStatementRunsOncePerListOfTexts) {
    auto db = makeDatabase("CREATE TABLE B (ID VARCHAR(20), F CHAR(1));");
    const std::vector<std::string> ids = {"O'Neil", "\xA4\x5C\xB3\x5C", "B1", "B2", ""};
    for (const std::string& id : {std::string("O''Neil"), ids[1], ids[2], ids[3], ids[4]})
        db->execute("INSERT INTO B VALUES ('" + id + "', 'W')");
    auto mark = db->prepare("UPDATE B SET F = 'Y' WHERE F = 'W' AND ID IN (?, ?)");
    EXPECT_EQ(mark->parameterCount(), 2u);
    mark->execute({ids[0], ids[1]});
    // Seen by another attachment at once: committed.
    EXPECT_EQ(test::rowsAsText(*openDatabase(path_), "SELECT ID FROM B WHERE F = 'Y' ORDER BY ID"),
              (std::vector<std::string>{"O'Neil", "\xA4\x5C\xB3\x5C"}));
    mark->execute({ids[2], ids[2]});  // a short list names its last text again
    mark->execute({ids[4], ids[4]});
    EXPECT_EQ(test::rowsAsText(*db, "SELECT ID, F FROM B ORDER BY ID"),
              (std::vector<std::string>{"|Y", "B1|Y", "B2|W", "O'Neil|Y", "\xA4\x5C\xB3\x5C|Y"}));
    const std::string message = databaseErrorOf([&] { mark->execute({ids[3]}); });
    EXPECT_NE(message.find("takes 2 parameters"), std::string::npos) << message;
}

TEST(FirebirdCreate, NewDatabaseHasPageSize8192CharacterSetNoneAndTheAskedWrites) {
    TempDir dir;
    for (const bool forcedWrites : {true, false}) {
        auto params = embeddedParams(dir.file(forcedWrites ? "forced.fdb" : "async.fdb"));
        params.forcedWrites = forcedWrites;
        auto db = Connection::create(params);
        RowSet rows;
        db->query(
            "SELECT MON$PAGE_SIZE, MON$SQL_DIALECT, MON$FORCED_WRITES, "
            "RDB$CHARACTER_SET_NAME FROM MON$DATABASE CROSS JOIN RDB$DATABASE",
            rows);
        ASSERT_EQ(rows.rowCount(), 1u);
        EXPECT_EQ(rows.field(0).asString(), "8192");
        EXPECT_EQ(rows.field(1).asString(), "3");
        EXPECT_EQ(rows.field(2).asFloat(), forcedWrites ? 1 : 0);
        EXPECT_EQ(rows.field(3).asString().substr(0, 5), "NONE ");
    }
}

// The page cache of the engine that serves the attachment, as the engine tells it.
int pageBuffers(Connection& db) {
    RowSet rows;
    db.query("SELECT MON$PAGE_BUFFERS FROM MON$DATABASE", rows);
    return static_cast<int>(rows.field(0).asFloat());
}

TEST(FirebirdCache, AnEngineInThisProcessTakesTheCacheAskedAndAServerKeepsItsOwn) {
    TempDir dir;
    const std::string path = createDatabase(dir.path(), "");
    auto params = embeddedParams(path);
    EXPECT_EQ(pageBuffers(*Connection::open(params)), 2048);  // the engine's default
    params.inProcessCachePages = 128;
    EXPECT_EQ(pageBuffers(*Connection::open(params)), 128);

    // Asked by the first attachment of a server's: the server keeps the cache of its settings.
    test::LoopbackFirebird server;
    server.start();
    params.database = server.databaseName(path);
    params.password = test::kLoopbackDbPassword;
    const int asked = pageBuffers(*Connection::open(params));
    EXPECT_NE(asked, 128);
    params.inProcessCachePages = 0;
    EXPECT_EQ(pageBuffers(*Connection::open(params)), asked);
}

TEST_F(FirebirdTest, RejectedStatementsGiveTheWholeMessageOfTheDatabase) {
    auto db = makeDatabase("CREATE TABLE T (A INTEGER PRIMARY KEY);");
    RowSet rows;
    const std::string unknownTable =
        databaseErrorOf([&] { db->query("SELECT * FROM NO_SUCH_TABLE", rows); });
    EXPECT_NE(unknownTable.find("Table unknown"), std::string::npos) << unknownTable;
    EXPECT_NE(unknownTable.find("NO_SUCH_TABLE"), std::string::npos) << unknownTable;

    const std::string syntax = databaseErrorOf([&] { db->execute("INSRT INTO T VALUES (1)"); });
    EXPECT_NE(syntax.find("Token unknown"), std::string::npos) << syntax;

    db->execute("INSERT INTO T VALUES (1)");
    const std::string duplicate = databaseErrorOf([&] { db->execute("INSERT INTO T VALUES (1)"); });
    EXPECT_NE(duplicate.find("PRIMARY"), std::string::npos) << duplicate;
}

TEST(FirebirdConnect, ClientLibraryThatCannotServeIsADatabaseError) {
    TempDir dir;
    const std::string path = createDatabase(dir.path(), "");
    struct Case {
        const char* library;
        const char* expected;
    };
    for (const Case& c : {Case{"libno-such-client.so", "libno-such-client.so"},
                          Case{"libm.so.6", "isc_attach_database"}}) {
        auto params = embeddedParams(path);
        params.clientLibrary = c.library;
        const std::string message = databaseErrorOf([&] { Connection::open(params); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

TEST(FirebirdConnect, MissingDatabaseFileIsADatabaseErrorNamingIt) {
    TempDir dir;
    const std::string path = dir.file("absent.fdb");
    const std::string message = databaseErrorOf([&] { Connection::open(embeddedParams(path)); });
    EXPECT_NE(message.find(path), std::string::npos) << message;
}

TEST(FirebirdConnect, ServerThatDoesNotAnswerIsADatabaseError) {
    // A bound socket that does not listen: connecting to its port is refused.
    const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    auto params = embeddedParams("");
    params.database = "127.0.0.1/" + std::to_string(ntohs(address.sin_port)) + ":/data/x.fdb";
    params.password = "masterkey";
    const std::string message = databaseErrorOf([&] { Connection::open(params); });
    ::close(socketFd);
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
}

TEST_F(FirebirdTest, RefusedLoginIsADatabaseErrorWithTheRefusal) {
    // The embedded engine checks no password, whichever is given: only a server can refuse one.
    auto db = makeDatabase("CREATE EXCEPTION LOGIN_REFUSED 'This user may not log in';");
    auto wrongPassword = embeddedParams(path_);
    wrongPassword.password = "not-the-password";
    EXPECT_NO_THROW(Connection::open(wrongPassword));

    // What it can refuse is a user, through the database's own connect trigger.
    db->execute(
        "CREATE TRIGGER REFUSE_INTRUDER ON CONNECT AS BEGIN "
        "IF (CURRENT_USER = 'INTRUDER') THEN EXCEPTION LOGIN_REFUSED; END");
    auto intruder = embeddedParams(path_);
    intruder.user = "INTRUDER";
    const std::string message = databaseErrorOf([&] { Connection::open(intruder); });
    EXPECT_NE(message.find("This user may not log in"), std::string::npos) << message;
    EXPECT_NO_THROW(Connection::open(embeddedParams(path_)));
}

}  // namespace
}  // namespace du
