// Which pending bills the central server would hold as one bill.
#include "upload/server_bill_ids.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace du {
namespace {

using Groups = std::vector<std::vector<std::size_t>>;

TEST(ServerBillIds, BillsThatTheServerWouldHoldAsOneAreGrouped) {
    const struct {
        const char* why;
        std::vector<std::string> ids;
        Groups groups;
    } cases[] = {
        {"distinct ids", {"B1", "B2", "b3"}, {}},
        {"';' is written '-'", {"K;1", "K-1", "K1"}, {{0, 1}}},
        {"spaces and control bytes are trimmed", {" L1", "L1", "L1\t", "L 1"}, {{0, 1, 2}}},
        {"ASCII case", {"ci1", "x", "CI1"}, {{0, 2}}},
        {"all three rules at once", {"k;a ", "K-A", "z"}, {{0, 1}}},
        {"two rows of one id at the store", {"B1", "B2", "B1"}, {{0, 2}}},
        {"groups in the order of their first bill", {"x", "a", "A", "X"}, {{0, 3}, {1, 2}}},
        {"empty and blank ids", {"", " "}, {{0, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(billsOneOnTheServer(c.ids), c.groups) << c.why;
}

// In a Big5 locale the byte after a lead byte is half of a character, never a letter: "\xA4\x61"
// and "\xA4\x41" are two characters, and only the ASCII letters around them are compared
// without regard to case.
TEST(ServerBillIds, ABig5TrailByteIsNeverTakenForALetter) {
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    // Linux takes the locale's character set; Windows the system's ANSI code page, which is
    // Big5 (950) at the stores and in the tests' Wine prefix, whatever the C library's locale.
    const bool big5Locale = std::setlocale(LC_CTYPE, "zh_TW.big5") != nullptr;
    ASSERT_TRUE(big5Locale || platform::isAnsiLeadByte(0xA4))
        << "neither the Big5 locale nor the Big5 code page";
    const Groups groups = billsOneOnTheServer({"\xA4\x61x", "\xA4\x41x", "\xA4\x61X"});
    const std::string key = serverBillKey("\xA4\x61x");
    std::setlocale(LC_CTYPE, previous.c_str());
    EXPECT_EQ(groups, (Groups{{0, 2}}));
    EXPECT_EQ(key, "\xA4\x61X");
}

}  // namespace
}  // namespace du
