#include "platform/file_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "common/log.h"
#include "tests/support/test_env.h"

namespace platform {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// What follows the time and the process id: "2026-12-15 09:41:07.512 [4120] ".
std::string eventOf(const std::string& line) {
    const auto at = line.find("] ");
    return at == std::string::npos ? line : line.substr(at + 2);
}

TEST(FileLog, OneLinePerEventAndPasswordsNeverWritten) {
    du::test::TempDir dir;
    FileLog log(dir.file("DataUpload.log"), kLogLimitBytes);
    log.hide("s3cret-pass");
    log.hide("pw1");  // too short to search for: the program never logs it in the first place
    log.event("reply: first\r\nsecond\nthird");
    log.event("dialog Error: login s3cret-pass refused, s3cret-pass again, pw1");
    const auto lines = linesOf(du::test::readFile(dir.file("DataUpload.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(eventOf(lines[0]), "reply: first  second third\r");
    EXPECT_EQ(eventOf(lines[1]), "dialog Error: login *** refused, *** again, pw1\r");
}

TEST(FileLog, PastItsLimitTheLogMovesAsideAndNothingStopsOnAFailedWrite) {
    du::test::TempDir dir;
    const std::string path = dir.file("DataUpload.log");
    FileLog log(path, 200);
    for (int i = 0; i < 12; ++i) log.event("event number " + std::to_string(i));
    const std::string current = du::test::readFile(path);
    const std::string older = du::test::readFile(path + ".1");
    EXPECT_LE(current.size(), 200u);
    EXPECT_LE(older.size(), 200u);
    // No line is lost at the change of file: the older file ends where the current begins.
    const auto last = linesOf(older).back();
    const auto first = linesOf(current).front();
    EXPECT_EQ(std::stoi(eventOf(first).substr(13)), std::stoi(eventOf(last).substr(13)) + 1);
    EXPECT_EQ(eventOf(linesOf(current).back()), "event number 11\r");

    // The log's name taken by a folder: events are dropped, quietly.
    std::filesystem::create_directory(dir.file("taken"));
    FileLog blocked(dir.file("taken"), 200);
    EXPECT_NO_THROW(blocked.event("nowhere to go"));
    du::Log::none().event("nothing happens");
}

TEST(LogExcerpt, CutsLongRepliesWithoutHalfACharacter) {
    EXPECT_EQ(du::logExcerpt("success\r\n"), "success");
    EXPECT_EQ(du::logExcerpt("abcdef", 4), "abcd...");
    // A Big5 character (two bytes) across the cut is left out whole.
    EXPECT_EQ(du::logExcerpt("ab\xA4\x61xyz", 3), "ab...");
}

}  // namespace
}  // namespace platform
