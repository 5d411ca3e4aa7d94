#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/errors.h"
#include "common/number_format.h"
#include "common/row_set.h"
#include "common/script_lines.h"

namespace du {
namespace {

TEST(QuoteLiteral, DoublesEverySingleQuote) {
    EXPECT_EQ(quoteLiteral(""), "''");
    EXPECT_EQ(quoteLiteral("O'Neil's"), "'O''Neil''s'");
    EXPECT_EQ(quoteLiteral("''"), "''''''");
}

TEST(TrimControls, DropsBytesUpToSpaceAtBothEndsOnly) {
    EXPECT_EQ(trimControls(" \t\r\n a b \x01\x1f "), "a b");
    EXPECT_EQ(trimControls("   "), "");
    // Bytes above 0x7F (Big5) are never trimmed.
    EXPECT_EQ(trimControls("\xA4\x40 "), "\xA4\x40");
}

TEST(UpperAscii, LeavesTheByteAfterALeadByteAlone) {
    const auto big5Lead = [](unsigned char c) { return c >= 0x81 && c <= 0xFE; };
    // 0xA4 0x61 is one Big5 character whose second byte is "a".
    EXPECT_EQ(upperAsciiSkippingTrailBytes("select '\xA4\x61' from t", big5Lead),
              "SELECT '\xA4\x61' FROM T");
    EXPECT_EQ(upperAsciiSkippingTrailBytes("abc\xA4", big5Lead), "ABC\xA4");
    const auto none = [](unsigned char) { return false; };
    EXPECT_EQ(upperAsciiSkippingTrailBytes("mixed Case 1", none), "MIXED CASE 1");
}

TEST(SqlLike, WildcardsMatchAsTheDatabaseDoes) {
    const struct {
        const char* text;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"0100001", "01%", true}, {"0100001", "02%", false}, {"01", "01%", true},
        {"0", "01%", false},      {"anything", "%", true},   {"", "%", true},
        {"", "", true},           {"a", "", false},          {"01x9", "01_9", true},
        {"019", "01_9", false},   {"a2", "A2%", false},      {"abcabd", "%abd", true},
        {"abcab", "%a%b%", true}, {"ab", "a%%b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sqlLikeMatches(c.text, c.pattern), c.matches) << c.text << " like " << c.pattern;
    }
    // A Big5 byte is a byte like any other: "_" stands for one of them.
    EXPECT_TRUE(sqlLikeMatches("\xA4\x61z", "\xA4_z"));
    EXPECT_TRUE(sqlLikeMatches("\xA4\x61z", "__z"));
    EXPECT_FALSE(sqlLikeMatches("\xA4\x61z", "_z"));
}

TEST(ScriptLines, TextIsEveryEntryFollowedByCrLf) {
    ScriptLines lines;
    EXPECT_EQ(lines.text(), "");
    lines.add("a");
    lines.add("");
    lines.add("INSERT x\r\n");
    EXPECT_EQ(lines.text(), "a\r\n\r\nINSERT x\r\n\r\n");
}

TEST(FormatGeneral, FifteenDigitsPlainOrScientific) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {1234.5, "1234.5"},
        {100.0, "100"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {-0.0000015, "-1.5E-6"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1234567890123456789.0, "1.23456789012346E18"},
        {1.0 / 3, "0.333333333333333"},
        {2.675, "2.675"},
        {99999999999999.99, "100000000000000"},  // rounds to 15 digits
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatGeneral(value), text) << value;
}

TEST(RowSet, CursorFieldLookupAndMissingField) {
    RowSet rows;
    rows.assign({{"ID", FieldType::ftInteger}, {"NAME", FieldType::ftString}},
                {{Cell::of("1", 1), Cell::of("a")}, {Cell::of("2", 2), Cell::null()}});
    EXPECT_EQ(rows.rowCount(), 2u);
    EXPECT_EQ(rows.fieldByName("name").asString(), "a");
    rows.next();
    EXPECT_TRUE(rows.fieldByName("NAME").isNull());
    EXPECT_EQ(rows.fieldByName("ID").asFloat(), 2);
    rows.next();
    EXPECT_TRUE(rows.eof());
    EXPECT_THROW(rows.fieldByName("UPLOAD_YN"), DatabaseError);
    try {
        rows.fieldByName("UPLOAD_YN");
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("UPLOAD_YN"), std::string::npos);
    }
    rows.clear();
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_TRUE(rows.eof());
}

TEST(RowSet, KeepsEveryByteAndTellsNullFromEmpty) {
    // Cells share one buffer: a value with a NUL byte, Big5 bytes (a trail byte that is "\")
    // or nothing at all must come back whole and apart from its neighbours.
    const std::string withNul("a\0b", 3);
    const std::string big5 = "\xA4\x5C\xB3\x5C";
    RowSet rows;
    rows.assign({{"A", FieldType::ftString}, {"B", FieldType::ftString}, {"N", FieldType::ftFloat}},
                {{Cell::of(withNul), Cell::of(""), Cell::of("1.5", 1.5)},
                 {Cell::null(), Cell::of(big5), Cell::null()}});
    ASSERT_EQ(rows.rowCount(), 2u);
    EXPECT_EQ(rows.field(0).asString(), withNul);
    EXPECT_EQ(rows.field(0).text().size(), 3u);
    EXPECT_FALSE(rows.field(1).isNull());
    EXPECT_EQ(rows.field(1).asString(), "");
    EXPECT_EQ(rows.field(2).asFloat(), 1.5);
    rows.next();
    EXPECT_TRUE(rows.field(0).isNull());
    EXPECT_EQ(rows.field(0).asString(), "");
    EXPECT_EQ(rows.field(1).asString(), big5);
    EXPECT_TRUE(rows.field(2).isNull());
    EXPECT_EQ(rows.field(2).asFloat(), 0);
    EXPECT_EQ(rows.textAt(0, 0), withNul);
    EXPECT_TRUE(rows.isNullAt(1, 0));
}

// Rows 1..n of one field "N", with a failure at row `failAt` (0: none).
class CountingSource : public RowSource {
  public:
    CountingSource(int rows, int failAt, int* fetches)
        : rows_(rows), failAt_(failAt), fetches_(fetches) {}
    bool fetch(RowSet& into) override {
        ++*fetches_;
        if (next_ == failAt_) throw DatabaseError("fetch failed");
        if (next_ > rows_) return false;
        into.addRow();
        into.setCell(0, std::to_string(next_), next_);
        ++next_;
        return true;
    }

  private:
    int rows_, failAt_;
    int* fetches_;
    int next_ = 1;
};

TEST(RowSet, FromASourceHoldsAtMostTwoRowsOnAWalk) {
    int fetches = 0;
    RowSet rows;
    rows.assignSource({{"N", FieldType::ftInteger}},
                      std::make_unique<CountingSource>(1000, 0, &fetches));
    EXPECT_EQ(fetches, 2);  // the first two rows at once
    EXPECT_FALSE(rows.isEmpty());
    int seen = 0;
    for (rows.first(); !rows.eof(); rows.next()) {
        ++seen;
        ASSERT_EQ(rows.field(0).asString(), std::to_string(seen));
        ASSERT_LE(rows.storedRows(), 2u);
    }
    EXPECT_EQ(seen, 1000);
    EXPECT_EQ(rows.rowCount(), 1000u);  // known after the walk
    EXPECT_FALSE(rows.isEmpty());
    // The rows behind are gone: a second walk is refused, not silently short.
    EXPECT_THROW(rows.first(), DatabaseError);
    EXPECT_EQ(fetches, 1001);

    // A result of one row (a max, a count) meets its end when it is opened, so its source
    // (a transaction) is let go then, not when the row set is next replaced.
    fetches = 0;
    RowSet one;
    one.assignSource({{"N", FieldType::ftInteger}},
                     std::make_unique<CountingSource>(1, 0, &fetches));
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(one.field(0).asString(), "1");
    EXPECT_EQ(one.rowCount(), 1u);
    EXPECT_EQ(fetches, 2);  // not asked again
}

TEST(RowSet, FromASourceCountedBeforeTheWalkKeepsItsRows) {
    int fetches = 0;
    RowSet rows;
    rows.assignSource({{"N", FieldType::ftInteger}},
                      std::make_unique<CountingSource>(3, 0, &fetches));
    EXPECT_EQ(rows.rowCount(), 3u);
    std::vector<std::string> walked;
    for (int round = 0; round < 2; ++round) {
        for (rows.first(); !rows.eof(); rows.next()) walked.push_back(rows.field(0).asString());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"1", "2", "3", "1", "2", "3"}));

    RowSet none;
    none.assignSource({{"N", FieldType::ftInteger}},
                      std::make_unique<CountingSource>(0, 0, &fetches));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(none.eof());
    EXPECT_EQ(none.rowCount(), 0u);
}

TEST(RowSet, AFailedFetchEndsTheRowsWithTheError) {
    int fetches = 0;
    RowSet rows;
    rows.assignSource({{"N", FieldType::ftInteger}},
                      std::make_unique<CountingSource>(10, 3, &fetches));
    rows.next();
    EXPECT_EQ(rows.field(0).asString(), "2");
    EXPECT_THROW(rows.next(), DatabaseError);
    EXPECT_TRUE(rows.eof());
    EXPECT_EQ(rows.rowCount(), 2u);  // the source is not asked again
    EXPECT_EQ(fetches, 3);

    RowSet first;
    EXPECT_THROW(first.assignSource({{"N", FieldType::ftInteger}},
                                    std::make_unique<CountingSource>(10, 1, &fetches)),
                 DatabaseError);
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(first.fieldCount(), 0u);
}

TEST(RowSet, ReopenDiscardsOldRowsAndClearGivesBackTheMemory) {
    RowSet rows;
    std::vector<Row> many;
    for (int i = 0; i < 10000; ++i) many.push_back({Cell::of(std::string(100, 'x'))});
    rows.assign({{"T", FieldType::ftString}}, std::move(many));
    EXPECT_GE(rows.capacityBytes(), 1000000u);
    rows.assign({{"U", FieldType::ftString}, {"V", FieldType::ftString}},
                {{Cell::of("u"), Cell::null()}});
    EXPECT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.fieldByName("U").asString(), "u");
    EXPECT_THROW(rows.fieldByName("T"), DatabaseError);
    EXPECT_LT(rows.capacityBytes(), 1000u);
    rows.clear();
    EXPECT_EQ(rows.capacityBytes(), 0u);

    RowSet counted;
    counted.assignCount({{"SAL_NO", FieldType::ftString}}, 42);
    EXPECT_EQ(counted.rowCount(), 42u);
    EXPECT_FALSE(counted.isEmpty());
    counted.first();
    EXPECT_TRUE(counted.eof());  // a count has no values to stand on
    EXPECT_THROW(counted.field(0).asString(), DatabaseError);
}

TEST(ScriptLines, EntriesAreViewsOfTheTextAndClearGivesBackTheMemory) {
    ScriptLines lines;
    const std::string big5("\xA4\x5C\0;", 4);
    lines.add("delete from T");
    lines.add(big5);
    lines.add("INSERT x\r\n;");
    ASSERT_EQ(lines.count(), 3u);
    EXPECT_EQ(lines.entries(),
              (std::vector<std::string_view>{"delete from T", big5, "INSERT x\r\n;"}));
    EXPECT_EQ(lines.text(), "delete from T\r\n" + big5 + "\r\nINSERT x\r\n;\r\n");
    // An entry taken from the list itself while the buffer grows.
    for (int i = 0; i < 2000; ++i) lines.add(lines.entry(0));
    EXPECT_EQ(lines.entry(2002), "delete from T");
    EXPECT_EQ(lines.text().size(), 15 + 6 + 13 + 2000 * 15u);
    ScriptLines copy = lines;
    lines.clear();
    EXPECT_EQ(lines.count(), 0u);
    EXPECT_EQ(lines.text(), "");
    EXPECT_EQ(lines.capacity(), 0u);
    EXPECT_EQ(copy.entry(1), big5);
    lines.add("again");
    EXPECT_EQ(lines.text(), "again\r\n");
}

// Each entry's length is kept in as few bytes as it needs: lengths at the edges of one, two
// and three bytes come back exactly, whatever stands around them.
TEST(ScriptLines, EntriesOfEveryLengthComeBackWhole) {
    const std::size_t lengths[] = {0, 1, 127, 128, 129, 16383, 16384, 2097151, 2097152, 5};
    ScriptLines lines;
    for (const std::size_t length : lengths)
        lines.add(std::string(length, char('a' + length % 26)));
    ASSERT_EQ(lines.count(), std::size(lengths));
    const auto entries = lines.entries();
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        EXPECT_EQ(lines.entry(i), std::string(lengths[i], char('a' + lengths[i] % 26))) << i;
        EXPECT_EQ(entries[i], lines.entry(i)) << i;
    }
    EXPECT_THROW(lines.entry(std::size(lengths)), std::out_of_range);
}

// A day's script grows far past the first blocks: every byte and every entry stays where it
// was written however the block grows (in place, or moved from the heap), and a list moved
// away leaves an empty one behind.
TEST(ScriptLines, AScriptOfManyMegabytesKeepsEveryEntry) {
    ScriptLines lines;
    std::string expected;
    const std::size_t entries = 300000;  // about 12 MB
    for (std::size_t i = 0; i < entries; ++i) {
        const std::string entry = "INSERT INTO POS_SUB values(" + std::to_string(i) + ")";
        lines.add(entry);
        expected.append(entry).append("\r\n");
    }
    EXPECT_EQ(lines.count(), entries);
    EXPECT_GE(lines.capacity(), expected.size());
    EXPECT_TRUE(lines.text() == expected);
    EXPECT_EQ(lines.entry(entries - 1), "INSERT INTO POS_SUB values(299999)");
    lines.add(lines.entry(7));  // from its own text, at a size where the block may grow
    EXPECT_EQ(lines.entry(entries), "INSERT INTO POS_SUB values(7)");

    ScriptLines moved = std::move(lines);
    EXPECT_EQ(moved.count(), entries + 1);
    EXPECT_EQ(moved.entry(3), "INSERT INTO POS_SUB values(3)");
    EXPECT_EQ(lines.count(), 0u);  // NOLINT: a moved-from list is empty and usable
    EXPECT_EQ(lines.text(), "");
    lines.add("next");
    EXPECT_EQ(lines.text(), "next\r\n");
    ScriptLines copy;
    copy = moved;
    EXPECT_TRUE(copy.text() == moved.text());
}

}  // namespace
}  // namespace du
