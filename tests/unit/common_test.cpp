#include <gtest/gtest.h>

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

}  // namespace
}  // namespace du
