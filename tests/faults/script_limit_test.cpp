// A day whose script is larger than the program can hold (the stores' 32-bit program has 2 GiB
// of address space): the cycle ends with a message that gives the script's size and the limit,
// nothing of the day is sent, and the same day goes whole once the program can hold it. The
// limit is lowered through DATAUPLOAD_SCRIPT_LIMIT_MB, so that the day need not be a gigabyte.
#include <gtest/gtest.h>

#include <regex>

#include "tests/faults/store_day.h"

namespace du::test {
namespace {

TEST(ScriptLimit, ADayTooLargeEndsWithItsSizeAndTheLimitAndGoesWholeLater) {
    StoreFixture store;
    fillStoreNight(store, 3000, 10);
    store.startServer();
    const std::vector<std::string> args = {"B1", kFaultDay, "0"};

    const ProcessResult tooLarge = store.run(args, {"DATAUPLOAD_SCRIPT_LIMIT_MB=1"});
    EXPECT_EQ(tooLarge.status.describe(), "exit 1") << tooLarge.err;
    const std::regex message(
        "Error: The script is too large for this program's memory: ([0-9]+) MB needed, at most "
        "1 MB can be held\\.\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_match(tooLarge.err, found, message)) << tooLarge.err;
    EXPECT_GT(std::stoi(found[1]), 1);
    EXPECT_EQ(store.serverRows("select count(*) from POS_MASTER where SAL_DATE = '2026/12/15'"),
              std::vector<std::string>{"0"})
        << "no statement of the day may reach the server";
    // The bills' script is small: it went, and its bills were confirmed and marked.
    EXPECT_EQ(unmarkedBills(store), 0);

    const ProcessResult whole = store.run(args);
    EXPECT_EQ(whole.status.describe(), "exit 0") << whole.err;
    expectNightArrivedWhole(store);
}

}  // namespace
}  // namespace du::test
