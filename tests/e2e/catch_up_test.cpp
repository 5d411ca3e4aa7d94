// catch_up_days: the days before the run's date that never reached the server are brought there
// whole after the run's own date, and a day known verified is never sent again. The store and
// the server are the sample's (sample_store), compared afterwards by its report, value by value.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/store_fixture.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDay = "2026/12/15";
constexpr const char* kDayBefore = "2026/12/14";
const std::vector<std::string> kArgs = {"", kDay, ""};

// The sample's store (the day and the day before at till 01, master bills) and its server (the
// store may upload; another store's sales of the day at till 07), in the fixture's places.
class SampleNight {
  public:
    SampleNight() {
        std::filesystem::remove(store.localDbPath());
        std::filesystem::remove(store.serverDbPath());
        sampleStore({"store", "--database", store.localDbPath(), "--date", kDay, "--store-id",
                     "S001", "--till", "01", "--sales", "30"});
        sampleStore({"server", "--database", store.serverDbPath(), "--date", kDay, "--store-id",
                     "S001", "--till", "01", "--sales", "30"});
    }

    void startServer(const std::vector<std::string>& faults = {}) { store.startServer(faults); }
    // httpset.ini for the server started, with catch_up_days when `days` is given.
    void catchUpDays(int days) {
        store.writeGatewaySettings(store.serverPort(), kGatewayPassword,
                                   "catch_up_days=" + std::to_string(days) + "\r\n");
    }

    // `sample_store report` of `date`: whether its receipts at till 01 are on the server value by
    // value, the counts matching, and its output.
    std::pair<bool, std::string> report(const std::string& date) {
        const ProcessResult result =
            runProcess(binPath("sample_store"),
                       {"report", "--store", store.localDbPath(), "--server", store.serverDbPath(),
                        "--date", date, "--store-id", "S001"},
                       {}, 120s);
        // The report also wants the day before `date` to have stayed at the store, which the
        // catch-up sends on purpose: only the day's own lines are read.
        const std::string& out = result.out;
        const std::size_t end = out.find("The day before");
        const std::string day = out.substr(0, end);
        std::size_t identical = 0;
        for (std::size_t at = day.find("identical"); at != std::string::npos;
             at = day.find("identical", at + 1))
            ++identical;
        return {identical == 6 && day.find("the counts match.") != std::string::npos,
                out + result.err};
    }

    // The rows of the date on the server, per table, at till 01; and at the store.
    std::string serverRowsOf(const std::string& date) {
        return rowsOf(date, " and SAL_NO like '01%'",
                      [&](const std::string& sql) { return store.serverRows(sql); });
    }
    std::string localRowsOf(const std::string& date) {
        return rowsOf(date, "", [&](const std::string& sql) { return store.localRows(sql); });
    }
    template <typename Query>
    static std::string rowsOf(const std::string& date, const char* till, Query query) {
        std::string counts;
        for (const char* table :
             {"POS_MASTER", "POS_SUB", "POS_MASTERS", "POS_SUBS", "POS_MASTERD", "POS_SUBD"}) {
            counts += std::string(table) + " " +
                      query(std::string("select count(*) from ") + table + " where SAL_DATE = '" +
                            date + "'" + till)
                          .at(0) +
                      " ";
        }
        return counts;
    }

    std::string log() const { return store.diagFile("DataUpload.log").value_or(""); }
    std::string verifiedDays() const { return store.diagFile("verified_days.txt").value_or(""); }
    int scripts() const { return store.serverRequests("sql_scripts.php"); }

    StoreFixture store;

  private:
    static void sampleStore(const std::vector<std::string>& args) {
        const ProcessResult result = runProcess(binPath("sample_store"), args, {}, 120s);
        if (!result.status.success())
            throw std::runtime_error("sample_store " + args.front() + ": " + result.err);
    }
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The verified days' line of this store's till.
std::string line(const std::string& date) { return "S001\t01\t" + date + "\r\n"; }

TEST(CatchUp, TheDayBeforeThatNeverArrivedIsBroughtWholeOnceAndNotSentAgain) {
    SampleNight night;
    night.startServer();
    const std::string none =
        "POS_MASTER 0 POS_SUB 0 POS_MASTERS 0 POS_SUBS 0 POS_MASTERD 0 "
        "POS_SUBD 0 ";
    ASSERT_NE(night.localRowsOf(kDayBefore), none);

    // Without the key the day before stays off the server, and nothing is kept of the days.
    const ProcessResult plain = night.store.run(kArgs);
    ASSERT_EQ(plain.status.describe(), "exit 0") << plain.err;
    EXPECT_EQ(night.serverRowsOf(kDayBefore), none);
    EXPECT_EQ(night.scripts(), 3);
    EXPECT_FALSE(night.store.diagFile("verified_days.txt").has_value());

    night.catchUpDays(3);
    const ProcessResult caughtUp = night.store.run(kArgs);
    EXPECT_EQ(caughtUp.status.describe(), "exit 0") << caughtUp.err << night.log();
    EXPECT_EQ(caughtUp.err, "");
    // The day again, and the day before: the days before it have no sales, nothing to send.
    EXPECT_EQ(night.scripts(), 3 + 3 + 3) << night.store.serverLog();
    for (const char* date : {kDay, kDayBefore}) {
        const auto [whole, report] = night.report(date);
        EXPECT_TRUE(whole) << date << "\n" << report;
    }
    EXPECT_EQ(night.serverRowsOf(kDayBefore), night.localRowsOf(kDayBefore));
    EXPECT_EQ(night.verifiedDays(),
              line("2026/12/12") + line("2026/12/13") + line(kDayBefore) + line(kDay));
    const std::string log = night.log();
    EXPECT_NE(log.find("catch-up: 2026/12/14: POS_MASTER/POS_SUB sent, POS_MASTERS/POS_SUBS sent, "
                       "POS_MASTERD/POS_SUBD sent; verified"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("catch-up: 2026/12/13: POS_MASTER/POS_SUB held, not sent, "
                       "POS_MASTERS/POS_SUBS held, not sent, POS_MASTERD/POS_SUBD held, not sent; "
                       "verified"),
              std::string::npos)
        << log;

    // Head office corrects a receipt of the day before on the server; the next run sends the
    // day, asks nothing of the days before and leaves the correction as it is.
    night.store.execServer(
        "update POS_MASTER set CUST_NAME = 'corrected by head office' where "
        "SAL_DATE = '2026/12/14' and SAL_NO like '01%'");
    const int queriesBefore = night.store.serverRequests("index.php");
    const ProcessResult again = night.store.run(kArgs);
    EXPECT_EQ(again.status.describe(), "exit 0") << again.err;
    EXPECT_EQ(night.scripts(), 9 + 3);
    // The store check and the day's six counts only.
    EXPECT_EQ(night.store.serverRequests("index.php") - queriesBefore, 7);
    EXPECT_EQ(night.store.serverRows("select distinct CUST_NAME from POS_MASTER where SAL_DATE = "
                                     "'2026/12/14' and SAL_NO like '01%'"),
              std::vector<std::string>{"corrected by head office"});
    EXPECT_NE(night.log().find("catch-up: the 3 days before 2026/12/15 are known verified: "
                               "nothing asked"),
              std::string::npos)
        << night.log();
}

// Two pairs of the day before reached the server, the voided sales did not: only they go.
TEST(CatchUp, ADayHalfOnTheServerGetsOnlyItsMissingPair) {
    SampleNight night;
    night.startServer();
    ASSERT_TRUE(night.store.run({"", kDayBefore, ""}).status.success());
    ASSERT_NE(night.store.localRows("select count(*) from POS_MASTERD where SAL_DATE = "
                                    "'2026/12/14'"),
              std::vector<std::string>{"0"});
    night.store.execServer("delete from POS_SUBD where SAL_DATE = '2026/12/14'");
    night.store.execServer("delete from POS_MASTERD where SAL_DATE = '2026/12/14'");
    // What the server holds of the other pairs is not touched: a mark proves it.
    night.store.execServer(
        "update POS_SUBS set GOODS_NAME = 'kept' where SAL_DATE = "
        "'2026/12/14'");

    night.catchUpDays(1);
    const ProcessResult result = night.store.run(kArgs);
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err << night.log();
    EXPECT_EQ(night.scripts(), 3 + 3 + 1) << night.store.serverLog();
    EXPECT_NE(night.log().find("catch-up: 2026/12/14: POS_MASTER/POS_SUB held, not sent, "
                               "POS_MASTERS/POS_SUBS held, not sent, POS_MASTERD/POS_SUBD sent; "
                               "verified"),
              std::string::npos)
        << night.log();
    EXPECT_EQ(night.serverRowsOf(kDayBefore), night.localRowsOf(kDayBefore));
    EXPECT_EQ(night.store.serverRows("select distinct GOODS_NAME from POS_SUBS where SAL_DATE = "
                                     "'2026/12/14'"),
              std::vector<std::string>{"kept"});
    const auto [whole, report] = night.report(kDay);
    EXPECT_TRUE(whole) << report;
}

// Killed while the day before's second pair is on its way (the first is committed), then run
// again: both nights whole, nothing doubled, and the day before recorded only once verified.
TEST(CatchUp, AKillDuringTheCatchUpThenARunAgainLeavesBothNightsWhole) {
    SampleNight night;
    // Scripts 1 to 3 are the day's; 4 to 6 the day before's (the days before it send nothing).
    night.startServer({"--fault", "delay:1500@script#5"});
    night.catchUpDays(3);
    auto program = night.store.start(kArgs);
    ASSERT_TRUE(program->waitForOutput(
        [&](const std::string&, const std::string&) {
            return night.store.serverLog().find(
                       "fault delay:1500 on sql_scripts.php #5: holding") != std::string::npos;
        },
        60s))
        << program->stderrText() << night.store.serverLog();
    program->kill();
    ASSERT_EQ(program->wait(10s)->describe(), "signal 9");
    EXPECT_EQ(night.verifiedDays(), line("2026/12/12") + line("2026/12/13") + line(kDay));

    const ProcessResult again = night.store.run(kArgs);
    EXPECT_EQ(again.status.describe(), "exit 0") << again.err << night.log();
    for (const char* date : {kDay, kDayBefore}) {
        const auto [whole, report] = night.report(date);
        EXPECT_TRUE(whole) << date << "\n" << report;
    }
    EXPECT_EQ(night.serverRowsOf(kDayBefore), night.localRowsOf(kDayBefore));
    EXPECT_EQ(
        night.store.serverRows("select count(*) from (select SAL_NO from POS_MASTER where "
                               "SAL_DATE = '2026/12/14' group by SAL_NO having count(*) > 1)"),
        std::vector<std::string>{"0"});
    EXPECT_NE(night.verifiedDays().find(line(kDayBefore)), std::string::npos);
    EXPECT_EQ(occurrences(night.log(),
                          "catch-up: 2026/12/14: POS_MASTER/POS_SUB held, not sent, "
                          "POS_MASTERS/POS_SUBS sent, POS_MASTERD/POS_SUBD sent; "
                          "verified"),
              1u)
        << night.log();
}

// The day before's first script refused: a failure of the cycle like any other. Without retry
// its box ends the run (headless: exit 1); with retry a later cycle sends what the server lacks,
// without the day again. Only a date whose counts matched is recorded.
TEST(CatchUp, AFailureWhileCatchingUpIsTheCyclesAndRecordsNoDate) {
    const struct {
        const char* onFailure;
        const char* exit;
        int scripts;  // run through: the day's 3, with retry the day before's 3 (not the refused)
        bool dayBeforeRecorded;
    } cases[] = {
        {"wait", "exit 1", 3, false},
        {"retry", "exit 0", 3 + 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.onFailure);
        SampleNight night;
        night.startServer({"--fault", "status:500@script#4"});
        night.store.writeGatewaySettings(
            night.store.serverPort(), kGatewayPassword,
            std::string("catch_up_days=1\r\non_failure=") + c.onFailure + "\r\n");
        const ProcessResult result = night.store.run(kArgs, {"DATAUPLOAD_RETRY_BASE_MS=100"});
        EXPECT_EQ(result.status.describe(), c.exit) << result.err << night.log();
        EXPECT_EQ(night.scripts(), c.scripts) << night.store.serverLog();
        EXPECT_EQ(night.verifiedDays(),
                  (c.dayBeforeRecorded ? line(kDayBefore) : std::string()) + line(kDay));
        EXPECT_EQ(night.serverRowsOf(kDayBefore) == night.localRowsOf(kDayBefore),
                  c.dayBeforeRecorded);
    }
}

// A day the store had no sales: nothing to send, and verified when the server holds none of
// this till, whatever other stores' tills sold that day.
TEST(CatchUp, ADayWithoutSalesIsVerifiedWithNothingSent) {
    SampleNight night;
    for (const char* table :
         {"POS_SUB", "POS_MASTER", "POS_SUBS", "POS_MASTERS", "POS_SUBD", "POS_MASTERD"})
        night.store.execLocal(std::string("delete from ") + table +
                              " where SAL_DATE = '2026/12/14'");
    night.store.execServer(
        "insert into POS_MASTERD (SAL_DATE, SAL_NO, MCH_NO, VOID_REASON) values ('2026/12/14', "
        "'0700001', '07', 'another store')");
    night.startServer();
    night.catchUpDays(1);
    const ProcessResult result = night.store.run(kArgs);
    EXPECT_EQ(result.status.describe(), "exit 0") << result.err << night.log();
    EXPECT_EQ(night.scripts(), 3) << night.store.serverLog();
    EXPECT_EQ(night.verifiedDays(), line(kDayBefore) + line(kDay));
    EXPECT_NE(night.log().find("catch-up: 2026/12/14: POS_MASTER/POS_SUB held, not sent, "
                               "POS_MASTERS/POS_SUBS held, not sent, POS_MASTERD/POS_SUBD held, "
                               "not sent; verified"),
              std::string::npos)
        << night.log();
}

// What --check says of the key, and a value outside its range, which stops a start.
TEST(CatchUp, TheCheckListsTheDaysAndAValueOutsideTheRangeStopsTheStart) {
    SampleNight night;
    night.startServer();
    night.catchUpDays(3);
    writeFile(night.store.diagDir() + "/verified_days.txt",
              "S001\t01\t2026/12/13\r\nS001\t02\t2026/12/14\r\nS002\t01\t2026/12/12\r\n");
    const ProcessResult check = night.store.run({"--check", kDay});
    EXPECT_EQ(check.status.describe(), "exit 0") << check.out;
    EXPECT_NE(check.out.find("ok    catch_up_days 3: the days before 2026/12/15: 2026/12/12 not "
                             "known verified, asked of the server at closing; 2026/12/13 known "
                             "verified (till '01'); 2026/12/14 known verified (till '02')\n"),
              std::string::npos)
        << check.out;
    const ProcessResult undated = night.store.run({"--check", "20261215"});
    EXPECT_NE(
        undated.out.find("warn  catch_up_days 3: the date '20261215' is not written "
                         "yyyy/mm/dd (nor with - or .): the days before it are not caught up"),
        std::string::npos)
        << undated.out;

    night.catchUpDays(32);
    const std::string refusal =
        "httpset.ini: the key \"catch_up_days\" in [set] must be a whole "
        "number from 0 to 31, not '32'.";
    const ProcessResult refused = night.store.run(kArgs);
    EXPECT_EQ(refused.status.describe(), "exit 2");
    EXPECT_NE(refused.err.find(refusal), std::string::npos) << refused.err;
    EXPECT_EQ(night.scripts(), 0);
    const ProcessResult failed = night.store.run({"--check", kDay});
    EXPECT_EQ(failed.status.describe(), "exit 1");
    EXPECT_NE(failed.out.find("FAIL  " + refusal), std::string::npos) << failed.out;
}

// A run whose days before cannot be told without guessing sends its own date as always, closes,
// and says why it did not catch up: a date not written yyyy/mm/dd, or a night without a receipt
// naming the till (a count of every till would take in the other stores' sales).
TEST(CatchUp, DaysThatCannotBeToldAreNotCaughtUpAndTheLogSaysWhy) {
    const struct {
        const char* date;
        const char* why;
    } cases[] = {
        {"15/12/2026",
         "catch-up: the 3 days before 15/12/2026 are not checked: the date is not "
         "written yyyy/mm/dd"},
        {"2026/12/16",
         "catch-up: the 3 days before 2026/12/16 are not checked: no receipt of the "
         "date at the store names its till"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        SampleNight night;
        night.startServer();
        night.catchUpDays(3);
        const ProcessResult result = night.store.run({"", c.date, ""});
        EXPECT_EQ(result.status.describe(), "exit 0") << result.err;
        // The date's first two pairs, empty: no receipt has that SAL_DATE.
        EXPECT_EQ(night.scripts(), 2);
        EXPECT_NE(night.log().find(c.why), std::string::npos) << night.log();
        EXPECT_NE(night.localRowsOf(kDay), night.serverRowsOf(kDay));
        EXPECT_FALSE(night.store.diagFile("verified_days.txt").has_value());
    }
}

}  // namespace
}  // namespace du::test
