#include "platform/ini.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace platform {
namespace {

TEST(IniFile, FollowsTheWindowsProfileRules) {
    const IniFile ini = IniFile::parse(
        "; a comment\r\n"
        "top=ignored, before any section\r\n"
        "[Set]\r\n"
        "  Host  =  10.1.2.3  \r\n"
        "PORT=8080\r\n"
        "quoted=\"  spaced value \"\r\n"
        "single='x'\r\n"
        "mismatched=\"x'\r\n"
        "empty=\r\n"
        "host=second occurrence\r\n"
        "equals=a=b\r\n"
        "[ other ]\n"
        "host=other section\n"
        "[set]\n"
        "late=from a repeated section\n");
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"set", "host", "10.1.2.3"},  // names without case, spaces dropped
        {"SET", "port", "8080"},
        {"set", "quoted", "  spaced value "},  // matching quotes go, what they hold stays
        {"set", "single", "x"},
        {"set", "mismatched", "\"x'"},
        {"set", "empty", ""},  // present but empty: not the default
        {"set", "equals", "a=b"},
        {"other", "host", "other section"},
        {"set", "late", "from a repeated section"},
        {"set", "missing", "DEFAULT"},
        {"nosuch", "host", "DEFAULT"},
        {"", "top", "DEFAULT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.readString(c.section, c.key, "DEFAULT"), c.expected)
            << "[" << c.section << "] " << c.key;
        // A key is there exactly when its value is not the default, an empty value included.
        EXPECT_EQ(ini.hasKey(c.section, c.key), std::string(c.expected) != "DEFAULT")
            << "[" << c.section << "] " << c.key;
    }
}

TEST(IniFile, MissingFileGivesDefaults) {
    du::test::TempDir dir;
    const IniFile ini = IniFile::load(dir.file("absent.ini"));
    EXPECT_EQ(ini.readString("set", "host", "127.0.0.1"), "127.0.0.1");

    du::test::writeFile(dir.file("Quorvel.ini"), "[privite]\nstockid=\xA4\x61\xB3\x5C 01\n");
    EXPECT_EQ(IniFile::load(dir.file("Quorvel.ini")).readString("privite", "stockid", ""),
              "\xA4\x61\xB3\x5C 01");
}

}  // namespace
}  // namespace platform
