#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "tests/support/test_env.h"

namespace platform {
namespace {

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

}  // namespace
}  // namespace platform
