// Memo texts of every size, from the store's database into the receipts' script and onto the
// server byte for byte, with the store's database opened by the embedded engine and through a
// Firebird server (where short texts come with their rows and long ones from their blobs).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "firebird/short_texts.h"
#include "tests/support/store_fixture.h"

namespace du::test {
namespace {

constexpr const char* kDay = "2026/12/15";

// `size` bytes of letters with Big5 characters (trail bytes 0x5C and 0x61 among them) spread
// through it, and one character placed across byte `straddle` when that is inside.
std::string memoText(std::size_t size, std::size_t straddle) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
    const std::string big5[] = {"\xB3\x5C", "\xA4\x61", "\xA5\x5C"};
    for (std::size_t at = 7, k = 0; at + 1 < size; at += 97, ++k) text.replace(at, 2, big5[k % 3]);
    if (straddle > 0 && straddle < size) text.replace(straddle - 1, 2, "\xA4\x5C");
    return text;
}

struct MemoCase {
    const char* what;
    std::optional<std::string> text;
    // What the server stores and the script's literal, where they are not the text itself.
    const char* stored = nullptr;
    const char* literal = nullptr;

    std::string storedText() const { return stored ? stored : text.value_or("<null>"); }
    std::string scriptLiteral() const {
        return literal ? literal : text ? "'" + *text + "'" : "NULL";
    }
};

std::vector<MemoCase> memoCases() {
    constexpr std::size_t kCopy = platform::fb::kShortTextBytes;
    return {
        {"null", std::nullopt},
        {"empty", std::string()},
        {"one byte", std::string("\x5C")},
        {"quote, percent and semicolon, trimmed", std::string("  O'Neil; 5% off \t"),
         "O'Neil- 5% off", "'O''Neil- 5%%%% off'"},
        {"the copy's width", memoText(kCopy, kCopy - 1)},
        {"a Big5 character across the copy's end", memoText(kCopy + 1, kCopy)},
        {"32,765 bytes", memoText(32765, 32764)},
        {"32,766 bytes", memoText(32766, 32765)},
        {"a Big5 character across a segment's end", memoText(40000, 32768)},
        {"short after long", std::string("\xA4\x61\xB3\x5C")},
    };
}

std::string saleNo(std::size_t i) { return "01" + std::to_string(100000 + i).substr(1) + "0"; }

// The receipts, one per case, numbered from 0100000; each text goes in by pieces, as no
// literal may be as long as the longest.
void addReceipts(StoreFixture& store, const std::vector<MemoCase>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string block = "EXECUTE BLOCK AS DECLARE M BLOB SUB_TYPE TEXT = ";
        const auto& text = cases[i].text;
        block += text ? "''; BEGIN " : "NULL; BEGIN ";
        for (std::size_t at = 0; text && at < text->size(); at += 20000) {
            std::string piece = text->substr(at, 20000);
            std::string quoted;
            for (const char c : piece) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            block += "M = M || '" + quoted + "'; ";
        }
        store.execLocal(block +
                        "INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, MCH_NO, MEMO) VALUES ('" + kDay +
                        "', '" + saleNo(i) + "', '01', :M); END");
    }
}

// The insert of receipt `i` ends its values with the memo's literal, then the binary blob's NULL.
void expectMemoInScript(const std::string& possql, std::size_t i, const MemoCase& memo) {
    const std::size_t at = possql.find("values('2026/12/15','" + saleNo(i) + "'");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = possql.find(")\r\n;\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string tail = "," + memo.scriptLiteral() + ",NULL";
    EXPECT_TRUE(end >= tail.size() && possql.compare(end - tail.size(), tail.size(), tail) == 0)
        << possql.substr(end - std::min<std::size_t>(end, 200), 200);
}

TEST(MemoTexts, EverySizeArrivesInTheScriptAndOnTheServerByteForByte) {
    const std::vector<MemoCase> cases = memoCases();
    for (const bool throughServer : {false, true}) {
        SCOPED_TRACE(throughServer ? "through a server" : "embedded");
        StoreFixture store;
        addReceipts(store, cases);
        if (throughServer) store.serveStoreDatabase();
        store.startServer();
        const ProcessResult result = store.run({"", kDay, ""});
        ASSERT_EQ(result.status.describe(), "exit 0")
            << result.err << store.diagFile("message.txt").value_or("") << store.serverLog();

        const std::string possql = store.diagFile("possql.txt").value_or("");
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            expectMemoInScript(possql, i, cases[i]);
            const std::vector<std::string> stored =
                store.serverRows("select MEMO from POS_MASTER where SAL_NO = '" + saleNo(i) + "'");
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_TRUE(stored[0] == cases[i].storedText());
        }
    }
}

// A text longer than any literal the server's database takes still goes into the script whole;
// the server refuses that statement and says why.
TEST(MemoTexts, ATextOf100000BytesGoesWholeIntoTheScript) {
    const MemoCase memo{"100,000 bytes", memoText(100000, 65536)};
    StoreFixture store;
    addReceipts(store, {memo});
    store.serveStoreDatabase();
    store.startServer();
    const ProcessResult result = store.run({"", kDay, ""});
    EXPECT_EQ(result.status.describe(), "exit 1") << result.err;
    expectMemoInScript(store.diagFile("possql.txt").value_or(""), 0, memo);
    EXPECT_NE(store.diagFile("message.txt").value_or("").find("exceeds the maximum length"),
              std::string::npos);
}

}  // namespace
}  // namespace du::test
