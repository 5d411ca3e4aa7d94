// The catch-up's own rules: the days before a sales date as the store writes it, and the file of
// the dates a store's till knows verified.
#include "upload/verified_days.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.h"
#include "tests/support/test_env.h"
#include "upload/sales_date.h"

namespace du {
namespace {

TEST(SalesDate, TheDaysBeforeAcrossMonthsYearsAndLeapDays) {
    const struct {
        const char* date;
        int days;
        std::vector<std::string> before;  // the oldest first
    } cases[] = {
        {"2025/06/14", 1, {"2025/06/13"}},
        {"2025/06/14", 3, {"2025/06/11", "2025/06/12", "2025/06/13"}},
        {"2025/07/01", 1, {"2025/06/30"}},
        {"2025/03/01", 2, {"2025/02/27", "2025/02/28"}},
        {"2024/03/01", 2, {"2024/02/28", "2024/02/29"}},  // a leap year
        {"2000/03/01", 1, {"2000/02/29"}},                // divisible by 400: a leap year
        {"2100/03/01", 1, {"2100/02/28"}},                // by 100 only: none
        {"2026/01/01", 2, {"2025/12/30", "2025/12/31"}},
        {"2026-01-02", 2, {"2025-12-31", "2026-01-01"}},  // written as the date is
        {"2026.01.02", 1, {"2026.01.01"}},
        {"2025/06/14", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " less " + std::to_string(c.days));
        const auto dates = datesBefore(c.date, c.days);
        ASSERT_TRUE(dates.has_value());
        EXPECT_EQ(*dates, c.before);
    }
    // 31 days back from the first of March of a leap year reach the end of January.
    EXPECT_EQ(datesBefore("2024/03/01", 31)->front(), "2024/01/30");
}

// A date the store does not write yyyy/mm/dd is never guessed at: no days before it.
TEST(SalesDate, ATextThatIsNoDateOfTheCalendarGivesNone) {
    for (const char* text :
         {"", "2025/6/14", "25/06/14", "2025/06/14 ", " 2025/06/14", "2025/06-14", "2025_06_14",
          "20250614", "2025/13/01", "2025/00/10", "2025/06/31", "2025/02/29", "2100/02/29",
          "2025/06/00", "2O25/06/14", "14/06/2025"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SalesDate::parse(text).has_value());
        EXPECT_FALSE(datesBefore(text, 3).has_value());
    }
    EXPECT_EQ(SalesDate::parse("2024/02/29")->text(), "2024/02/29");
}

std::string lines(std::initializer_list<const char*> each) {
    std::string text;
    for (const char* line : each) text += std::string(line) + "\r\n";
    return text;
}

// Several copies of the program on one machine share the file: each counts its own lines only,
// and lines that do not read as a date of a store are no date of anybody's.
TEST(VerifiedDays, OnlyTheLinesOfThisStoreAndTillCount) {
    test::TempDir dir;
    const std::string path = dir.file("verified_days.txt");
    test::writeFile(path, lines({
                              "S001\t01\t2026/12/10",
                              "S001\t02\t2026/12/11",  // another till of the store
                              "S002\t01\t2026/12/12",  // another store
                              "S001\t01\t2026/12/13\tmore",
                              "S001 01 2026/12/14",
                              "S001\t01\t2026/12/32",
                              "\t01\t2026/12/09",
                              "S001\t01",
                              "S001\t01\t2026/12/08",
                          }) + "S001\t01\t2026/12/07");  // the last line without its line break
    const VerifiedDays known(path, "S001", "01");
    for (const char* date : {"2026/12/10", "2026/12/08", "2026/12/07"})
        EXPECT_TRUE(known.has(date));
    for (const char* date : {"2026/12/11", "2026/12/12", "2026/12/13", "2026/12/14", "2026/12/09"})
        EXPECT_FALSE(known.has(date)) << date;
    EXPECT_TRUE(VerifiedDays(path, "S001", "02").has("2026/12/11"));
    EXPECT_FALSE(VerifiedDays(path, "S001", "").has("2026/12/10"));
}

TEST(VerifiedDays, AMissingOrUnreadableFileKnowsNothing) {
    test::TempDir dir;
    EXPECT_FALSE(VerifiedDays(dir.file("verified_days.txt"), "S001", "01").has("2026/12/10"));
    // A folder where the file should be cannot be read as one.
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_FALSE(VerifiedDays(dir.file("folder"), "S001", "01").has("2026/12/10"));
}

// A date recorded is there for the next run; the others' lines stay as they are, broken lines go,
// and a till keeps only its latest days, whatever order they were verified in.
TEST(VerifiedDays, RecordingKeepsTheOthersLinesAndTheLatestDaysOfItsOwn) {
    test::TempDir dir;
    const std::string path = dir.file("verified_days.txt");
    test::writeFile(path, lines({"S002\t01\t2026/12/01", "broken", "S001\t02\t2026/12/02"}));
    VerifiedDays known(path, "S001", "01");
    known.record("2026/12/15");
    known.record("2026/12/14");
    known.record("2026/12/15");
    EXPECT_TRUE(known.has("2026/12/14"));
    EXPECT_EQ(test::readFile(path), lines({"S002\t01\t2026/12/01", "S001\t02\t2026/12/02",
                                           "S001\t01\t2026/12/14", "S001\t01\t2026/12/15"}));
    EXPECT_TRUE(VerifiedDays(path, "S001", "01").has("2026/12/15"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary left beside the file";

    // Another copy writes between this one's read and its record: its line is kept.
    test::writeFile(path, test::readFile(path) + lines({"S003\t05\t2026/12/15"}));
    const std::optional<SalesDate> last = SalesDate::parse("2026/12/15");
    for (int back = 100; back >= 1; --back) known.record(last->daysBefore(back).text());
    const VerifiedDays reread(path, "S001", "01");
    EXPECT_TRUE(reread.has("2026/12/15"));
    EXPECT_TRUE(reread.has(last->daysBefore(VerifiedDays::kKept - 1).text()));
    EXPECT_FALSE(reread.has(last->daysBefore(VerifiedDays::kKept).text()));
    const std::string text = test::readFile(path);
    EXPECT_EQ(
        text.rfind(lines({"S002\t01\t2026/12/01", "S001\t02\t2026/12/02", "S003\t05\t2026/12/15"}),
                   0),
        0u)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + long(VerifiedDays::kKept));
}

// What would not read back as this store's line is not written: the file stays as it was.
TEST(VerifiedDays, ALineThatWouldNotReadBackIsNotWritten) {
    test::TempDir dir;
    const std::string path = dir.file("verified_days.txt");
    VerifiedDays(path, "S001", "01").record("2026/12/1");
    VerifiedDays(path, "S\t001", "01").record("2026/12/14");
    VerifiedDays(path, "", "01").record("2026/12/14");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(VerifiedDays, AFileThatCannotBeWrittenIsAFileErrorAndTheDateStaysKnownForTheRun) {
    test::TempDir dir;
    VerifiedDays known(dir.file("no-such-folder/verified_days.txt"), "S001", "01");
    EXPECT_THROW(known.record("2026/12/14"), FileError);
    EXPECT_TRUE(known.has("2026/12/14"));
}

}  // namespace
}  // namespace du
