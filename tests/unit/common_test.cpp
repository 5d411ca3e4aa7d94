#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/errors.h"
#include "common/number_format.h"
#include "common/row_set.h"
#include "common/script_lines.h"
#include "tests/support/test_env.h"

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
        {0.000012345, "0.000012345"},
        {12345.678901234567, "12345.6789012346"},
        {1e-300, "1E-300"},
        {-1.7976931348623157e308, "-1.79769313486232E308"},
        {5e-324, "4.94065645841247E-324"},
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

// The same rows of `bytes` bytes each, read by the set in runs of `ahead`.
class RunSource : public RowSource {
  public:
    RunSource(int rows, int failAt, int* fetches, std::size_t ahead, std::size_t bytes = 1)
        : counting_(rows, failAt, fetches), ahead_(ahead), bytes_(bytes) {}
    bool fetch(RowSet& into) override {
        if (!counting_.fetch(into)) return false;
        // The number, padded to the row's size behind it.
        into.setCell(1, std::string(bytes_, 'x'));
        return true;
    }
    std::size_t rowsAhead() const override { return ahead_; }

  private:
    CountingSource counting_;
    std::size_t ahead_;
    std::size_t bytes_;
};

const std::vector<FieldDef> kRunFields = {{"N", FieldType::ftInteger},
                                          {"PAD", FieldType::ftString}};

TEST(RowSet, ASourceReadInRunsGivesEveryRowInOrderAndHoldsAtMostARun) {
    const struct {
        std::size_t ahead;
        std::size_t bytes;
        std::size_t mostHeld;
    } cases[] = {
        {64, 10, 64},
        {7, 10, 7},
        // A run ends once its values take kBytesAhead: rows of a third of it, three at most.
        {64, RowSet::kBytesAhead / 3, 3},
        {64, 2 * RowSet::kBytesAhead, 2},  // the first two rows are read at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        int fetches = 0;
        RowSet rows;
        rows.assignSource(kRunFields,
                          std::make_unique<RunSource>(300, 0, &fetches, c.ahead, c.bytes));
        EXPECT_EQ(fetches, 2);
        int seen = 0;
        for (rows.first(); !rows.eof(); rows.next()) {
            ++seen;
            ASSERT_EQ(rows.field(0).asString(), std::to_string(seen));
            ASSERT_EQ(rows.field(1).text().size(), c.bytes);
            ASSERT_LE(rows.storedRows(), c.mostHeld);
        }
        EXPECT_EQ(seen, 300);
        EXPECT_EQ(rows.rowCount(), 300u);
        EXPECT_EQ(fetches, 301);
    }
}

// A failure inside a run is thrown where a row-at-a-time read throws it: the rows before it are
// walked first, and the source is not asked again.
TEST(RowSet, AFailureInsideARunIsThrownWhenTheWalkReachesIt) {
    for (const int failAt : {3, 40, 66, 67, 100}) {
        SCOPED_TRACE(failAt);
        int fetches = 0;
        RowSet rows;
        rows.assignSource(kRunFields, std::make_unique<RunSource>(1000, failAt, &fetches, 64));
        int seen = 0;
        bool threw = false;
        for (rows.first(); !rows.eof();) {
            ++seen;
            ASSERT_EQ(rows.field(0).asString(), std::to_string(seen));
            try {
                rows.next();
            } catch (const DatabaseError&) {
                threw = true;
                EXPECT_EQ(seen, failAt - 1) << "thrown at the row before the failing one";
            }
        }
        EXPECT_TRUE(threw);
        EXPECT_EQ(seen, failAt - 1);
        EXPECT_EQ(rows.rowCount(), static_cast<std::size_t>(failAt - 1));
        EXPECT_EQ(fetches, failAt);

        // Counted before the walk reaches it (past the first two rows, a run is read), the
        // failure is the count's.
        fetches = 0;
        RowSet counted;
        counted.assignSource(kRunFields, std::make_unique<RunSource>(1000, failAt, &fetches, 64));
        if (failAt > 3) {
            counted.next();
            counted.next();
        }
        EXPECT_THROW(counted.rowCount(), DatabaseError);
        EXPECT_EQ(counted.rowCount(), static_cast<std::size_t>(failAt - 1));
        EXPECT_EQ(fetches, failAt);
    }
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

TEST(ScriptLines, EntriesAreViewsOfTheTextAndClearEmptiesTheList) {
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
    EXPECT_EQ(lines.size(), 15 + 6 + 13 + 2000 * 15u);
    ScriptLines moved = std::move(lines);
    EXPECT_EQ(moved.entry(1), big5);
    lines.clear();  // NOLINT: a moved-from list is usable once cleared
    EXPECT_EQ(lines.count(), 0u);
    EXPECT_EQ(lines.text(), "");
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

// The whole text, read back a piece at a time, `piece` bytes at most each.
std::string readBack(const ScriptLines& lines, std::size_t piece) {
    ScriptLines::Reader reader(lines);
    std::string text;
    std::string buffer(piece, '\0');
    while (const std::size_t got = reader.read(buffer.data(), buffer.size()))
        text.append(buffer, 0, got);
    return text;
}

std::vector<std::string> filesIn(const test::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A script of several buffers goes to its file as it grows: read back, in pieces of any size,
// it is every entry followed by CR LF, entries larger than the buffer and entries holding
// CR LF included; a temporary file goes with the list.
TEST(ScriptLines, AScriptLargerThanItsBufferIsBuiltIntoItsFileAndReadBackWhole) {
    test::TempDir dir;
    const std::string path = dir.file("uploaderr.txt");
    const std::string temporary = platform::temporaryNameOf(path);
    ScriptLines lines;
    lines.clearInto(path, ScriptLines::Keep::kTemporary);
    lines.add("small");
    EXPECT_TRUE(lines.held());
    EXPECT_TRUE(filesIn(dir).empty()) << "a script the buffer holds needs no file";

    std::string expected = "small\r\n";
    for (std::size_t i = 0; i < 60000; ++i) {  // about 3 MB
        const std::string entry =
            "INSERT INTO POS_SUB values(" + std::to_string(i) + ", '50%%')" + (i % 7 ? "" : "\r\n");
        lines.add(entry);
        expected.append(entry).append("\r\n");
        if (i == 30000) {
            const std::string huge(ScriptLines::kBufferBytes + 3, 'h');
            lines.add(huge);
            expected.append(huge).append("\r\n");
        }
    }
    EXPECT_FALSE(lines.held());
    EXPECT_THROW(lines.text(), std::logic_error);
    EXPECT_EQ(lines.count(), 60002u);
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_EQ(lines.percentPairs(), 60000u);
    EXPECT_FALSE(lines.lonePercent().has_value());
    EXPECT_EQ(filesIn(dir),
              std::vector<std::string>{std::filesystem::path(temporary).filename().string()});
    EXPECT_LT(test::readFile(temporary).size(), expected.size()) << "the buffer's part is held";
    for (const std::size_t piece : {std::size_t{4093}, ScriptLines::kBufferBytes})
        EXPECT_TRUE(readBack(lines, piece) == expected) << piece;
    {
        // Closed before the file is removed: Windows removes no file that is still open.
        ScriptLines::Reader again(lines);
        char first[5];
        ASSERT_EQ(again.read(first, 5), 5u);
        again.rewind();
        EXPECT_TRUE(readBack(lines, 65536) == expected);
    }

    lines.complete();
    EXPECT_TRUE(test::readFile(temporary) == expected);
    lines.clear();
    EXPECT_TRUE(filesIn(dir).empty());
}

// A diagnostic file's script is in place under its own name once complete, whatever its size,
// and never seen half written; left elsewhere it is copied, left under its temporary file's own
// name it is put in place.
TEST(ScriptLines, AScriptIsPutInPlaceOrLeftInAnotherFile) {
    test::TempDir dir;
    const std::string possql = dir.file("possql.txt");
    const std::string left = dir.file("uploaderr.txt");
    std::optional<std::string> previous;
    for (const std::size_t entries : {0, 3, 40000}) {
        SCOPED_TRACE(entries);
        ScriptLines lines;
        lines.clearInto(possql, ScriptLines::Keep::kInPlace);
        std::string expected;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::string entry = "delete from POS_SUB where SAL_NO = '" + std::to_string(i) +
                                      "' and SAL_DATE = '2026/12/15';";
            lines.add(entry);
            expected.append(entry).append("\r\n");
        }
        EXPECT_EQ(test::fileExists(possql) ? std::optional(test::readFile(possql)) : std::nullopt,
                  previous);
        lines.complete();
        EXPECT_TRUE(test::readFile(possql) == expected);
        previous = expected;
        EXPECT_EQ(lines.held(), entries < 40000);
        lines.leaveIn(left);
        EXPECT_TRUE(test::readFile(left) == expected);
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"possql.txt", "uploaderr.txt"}));
        lines.clear();
        EXPECT_TRUE(test::fileExists(possql)) << "a file in place stays";
    }

    ScriptLines pair;
    pair.clearInto(left, ScriptLines::Keep::kTemporary);
    std::string expected;
    for (int i = 0; i < 40000; ++i) {
        pair.add("INSERT INTO POS_MASTERS values(" + std::to_string(i) + ");");
        expected += "INSERT INTO POS_MASTERS values(" + std::to_string(i) + ");\r\n";
    }
    pair.leaveIn(left);
    EXPECT_TRUE(test::readFile(left) == expected);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"possql.txt", "uploaderr.txt"}));
    pair.clear();
    EXPECT_TRUE(test::readFile(left) == expected) << "left, the file is no longer the list's";
}

// The form template's figures, kept as the entries go by: "%%" pairs, and the offset of the
// first "%" that is in none, wherever the buffer was cut.
TEST(ScriptLines, PercentPairsAndTheFirstLonePercent) {
    const struct {
        std::vector<std::string> entries;
        std::uint64_t pairs;
        std::optional<std::uint64_t> lone;
    } cases[] = {
        {{"a", "b"}, 0, std::nullopt},
        {{"50%%", "%%%%x"}, 3, std::nullopt},
        {{"ok %% ", "x%y"}, 1, 9},
        {{"%", "%%"}, 1, 0},  // the CR LF between them parts the two
        {{"%%%"}, 1, 2},
        {{std::string(ScriptLines::kBufferBytes - 3, 'a'), "%%", "a%"},
         1,
         ScriptLines::kBufferBytes + 4},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        ScriptLines lines;
        lines.clearInto(dir.file("x.txt"), ScriptLines::Keep::kTemporary);
        for (const std::string& entry : c.entries) lines.add(entry);
        EXPECT_EQ(lines.percentPairs(), c.pairs) << c.entries.back();
        EXPECT_EQ(lines.lonePercent(), c.lone) << c.entries.back();
    }
}

}  // namespace
}  // namespace du
