#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "tests/support/test_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {
namespace {

std::string ownProcessId() {
#ifdef _WIN32
    return std::to_string(GetCurrentProcessId());
#else
    return std::to_string(getpid());
#endif
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(WriteFileReplacing, ReplacesTheWholeFileAndLeavesNothingBeside) {
    du::test::TempDir dir;
    const std::string path = dir.file("possql.txt");
    writeFileReplacing(path, "a longer first text\r\n");
    writeFileReplacing(path, std::string_view("two\0bytes", 9));
    EXPECT_EQ(du::test::readFile(path), std::string("two\0bytes", 9));

    // No bytes and no buffer, as the text of a script without entries: an empty file.
    writeFileReplacing(path, std::string_view());
    EXPECT_EQ(du::test::readFile(path), "");
    // In pieces, one after another, an empty one among them: a reply and its CR LF.
    writeFileReplacing(path, {"<ROWDATA/>", std::string_view(), "\r\n"});
    EXPECT_EQ(du::test::readFile(path), "<ROWDATA/>\r\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"possql.txt"});
}

TEST(WriteFileReplacing, AFolderThatIsNotThereIsAFileErrorNamingTheFile) {
    du::test::TempDir dir;
    const std::string path = dir.file("missing/possql.txt");
    try {
        writeFileReplacing(path, "text");
        ADD_FAILURE() << "no FileError";
    } catch (const du::FileError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Cannot create file \"" + path + "\". ", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
}

// The number after ".tmp." is read as a process id of this system only when it can be one: any
// other is left alone, and none of them stops the start. (A process that ended is removed; the
// end-to-end test of the start-up shows that with the id of a real ended process.)
TEST(RemoveLeftoverTemporaries, NumbersThatAreNoProcessIdAreLeftAlone) {
    du::test::TempDir dir;
    const std::string path = dir.file("Result.txt");
    const std::vector<std::string> left = {
        "Result.txt.tmp.0",
        "Result.txt.tmp.4294967296",            // past 32 bits
        "Result.txt.tmp.18446744073709551616",  // past 64 bits
        "Result.txt.tmp.00000000000000000000",  // zero, long
        "Result.txt.tmp.",                      // no number
        "Result.txt.tmp.-5",
        "Result.txt.tmp.+12",
        "Result.txt.tmp." + ownProcessId(),  // still writing
    };
    // Fits every system's process ids and is no running process on either (Linux's ids stay
    // far below it; Windows' are multiples of 4).
    const std::string ended = "Result.txt.tmp.2147483647";
    for (const std::string& name : left) du::test::writeFile(dir.file(name), "half");
    du::test::writeFile(dir.file(ended), "half");

    std::vector<std::string> removed;
    ASSERT_NO_THROW(removed = removeLeftoverTemporaries(path));
    EXPECT_EQ(removed, std::vector<std::string>{ended});
    for (const std::string& name : left)
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.file(ended)));
}

}  // namespace
}  // namespace platform
