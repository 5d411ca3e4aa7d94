// The real window on an X display (Xvfb in CI): its caption, size and place, a warning
// answered as a user would, and the status box clicked to let the next cycle close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/store_fixture.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

std::string xdotool(const std::vector<std::string>& args) {
    const ProcessResult result = runProcess("xdotool", args, {}, 20s);
    return result.status.success() ? result.out : "";
}

// The id of the first window whose name is exactly `name`, waiting for it to appear.
std::string findWindow(const std::string& name, std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}));
        std::string id;
        if (ids >> id) return id;
        std::this_thread::sleep_for(100ms);
    }
    return "";
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf(const std::string& window) {
    // "WINDOW=..\nX=..\nY=..\nWIDTH=..\nHEIGHT=..\nSCREEN=..\n"
    std::istringstream lines(xdotool({"getwindowgeometry", "--shell", window}));
    Geometry g;
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            GTEST_SKIP() << "no X display (scripts/test runs these tests under Xvfb)";
        }
    }

    // The program in its window: the fixture's settings without the headless switch.
    std::unique_ptr<Process> startInWindow(StoreFixture& store,
                                           const std::vector<std::string>& args) {
        ProcessOptions options = store.programOptions({"DATAUPLOAD_FIRST_TICK_MS=300",
                                                       "DATAUPLOAD_TICK_MS=300"});
        options.unsetEnv = {"DATAUPLOAD_HEADLESS"};
        std::erase_if(options.env, [](const std::string& e) {
            return e.rfind("DATAUPLOAD_HEADLESS=", 0) == 0;
        });
        return std::make_unique<Process>(store.programDir() + "/DataUpload", args, options);
    }
};

TEST_F(WindowTest, TheWindowAndAWarningAnsweredByTheUser) {
    StoreFixture store;
    store.execServer("update STOCK_ITEM set UPLOAD_YN = 'N'");
    store.startServer();
    auto program = startInWindow(store, {"B1", "2026/12/15", "0"});

    const std::string window = findWindow("FormDataUpload");
    ASSERT_FALSE(window.empty()) << program->stderrText();
    const Geometry g = geometryOf(window);
    // 549 x 170 outside, less the frame the stores' window manager draws; centred.
    EXPECT_EQ(g.width, 541);
    EXPECT_EQ(g.height, 136);
    int screenWidth = 0, screenHeight = 0;
    std::istringstream(xdotool({"getdisplaygeometry"})) >> screenWidth >> screenHeight;
    EXPECT_EQ(g.x, (screenWidth - 549) / 2);
    EXPECT_EQ(g.y, (screenHeight - 170) / 2);

    // The warning waits for its OK: no further cycle runs meanwhile.
    const std::string warning = findWindow("Warning");
    ASSERT_FALSE(warning.empty());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(store.serverRequests("index.php"), 1);
    xdotool({"windowfocus", "--sync", warning});
    xdotool({"key", "--window", warning, "Return"});
    // After OK the timer runs again: the next cycle asks again and warns again.
    EXPECT_TRUE(program->waitForOutput(
        [&](const std::string&, const std::string&) {
            return store.serverRequests("index.php") >= 2;
        },
        20s))
        << store.serverLog();
    EXPECT_TRUE(program->running());
    program->stop();
}

TEST_F(WindowTest, TheStatusBoxCheckedByAClickClosesTheProgramAtTheNextCycle) {
    StoreFixture store;
    store.startServer();
    auto program = startInWindow(store, {});  // no arguments: store checks only
    const std::string window = findWindow("FormDataUpload");
    ASSERT_FALSE(window.empty()) << program->stderrText();
    ASSERT_TRUE(program->waitForOutput(
        [&](const std::string&, const std::string&) {
            return store.serverRequests("index.php") >= 1;
        },
        20s));

    // The box sits at (19, 14) in the bottom panel, 41 pixels high, of a 136-pixel client.
    xdotool({"mousemove", "--window", window, "26", std::to_string(136 - 41 + 14 + 8)});
    xdotool({"click", "1"});
    const auto status = program->wait(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not close";
    EXPECT_EQ(status->describe(), "exit 0");
    EXPECT_EQ(program->stderrText(), "");
}

}  // namespace
}  // namespace du::test
