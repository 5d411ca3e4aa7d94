// The program against the trial server with gateway passwords that hold the bytes its URLs
// send raw, encode or double: every one reaches a verified night. The program writes the
// login into both URLs from the settings file's text, where a "%" is written "%%", and the
// password runs raw to the end of the URL; a server that reads the URL otherwise refuses the
// program's own requests before their bodies.
#include <gtest/gtest.h>

#include "tests/faults/store_day.h"
#include "tests/support/firebird_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace du::test {
namespace {

// A password as the settings file must hold it: each "%" written "%%".
std::string settingsText(const std::string& password) {
    std::string text;
    for (const char c : password) {
        text += c;
        if (c == '%') text += '%';
    }
    return text;
}

TEST(Passwords, EveryPasswordTheProgramCanSendVerifiesTheNight) {
    const struct {
        const char* what;
        std::string password;  // as the form carries it, and the trial server is told
    } cases[] = {
        {"a percent sign", "tr%ial 41"},
        {"two of them", "a%%b"},
        {"a percent sign before hexadecimal digits", "x%41%3D"},
        {"a hash", "a#b"},
        {"a question mark", "a?b"},
        {"an ampersand and the next key", "a&password=b"},
        {"an equals sign", "a=b"},
        {"a space", "a b"},
        {"a plus sign", "a+b"},
        {"a Big5 character whose second byte is a backslash",
         "a\xB3\x5C"
         "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture store;
        fillStoreNight(store, 12, 3);
        TempDir serverDir;
        ProcessOptions options;
        options.outputDir = serverDir.path();
        Process server(
            binPath("trial_server"),
            {"--port", "0", "--database", store.serverDbPath(), "--user", kGatewayUser,
             "--password", c.password, "--client-library", kTestClientLibrary, "--idle-close", "0"},
            options);
        const int port = std::stoi(server.firstStdoutLine(std::chrono::seconds(30)));
        store.writeGatewaySettings(port, settingsText(c.password));

        const ProcessResult result = store.run({"B1", kFaultDay, "0"});
        EXPECT_EQ(result.status.describe(), "exit 0") << result.err << server.stderrText();
        expectNightArrivedWhole(store);
        EXPECT_EQ(server.stderrText().find("login failed"), std::string::npos)
            << server.stderrText();
        server.stop();
    }
}

}  // namespace
}  // namespace du::test
