// The real window on an X display (Xvfb in CI): its caption, size and place, a warning
// answered as a user would, the status box clicked to let the next cycle close, and the window
// alive while the program waits for the server: repainted, answering its window manager,
// taking no input, and closed only after the cycle.
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "app/FrmDataUpload.h"
#include "platform/form_window.h"
#include "tests/faults/store_day.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/recording_server.h"
#include "tests/support/store_fixture.h"
#include "tests/support/x_screen.h"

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
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env = {"DATAUPLOAD_FIRST_TICK_MS=300", "DATAUPLOAD_TICK_MS=300"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        ProcessOptions options = store.programOptions(env);
        options.unsetEnv = {"DATAUPLOAD_HEADLESS"};
        std::erase_if(options.env,
                      [](const std::string& e) { return e.rfind("DATAUPLOAD_HEADLESS=", 0) == 0; });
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

// The store check's reply held by the server: the program waits in its first cycle, and the
// window lives meanwhile, as the window manager and the user see it.
TEST_F(WindowTest, DuringAHeldReplyTheWindowRepaintsAnswersPingsAndTakesNoInput) {
    StoreFixture store;
    store.startServer();
    HoldingProxy proxy(store.serverPort(), "index.php");
    store.writeGatewaySettings(proxy.port());
    auto program = startInWindow(store, {});  // store checks only, a cycle every 300 ms
    const std::string found = findWindow("FormDataUpload");
    ASSERT_FALSE(found.empty()) << program->stderrText();
    ASSERT_TRUE(proxy.waitUntilHeld(30s)) << store.serverLog();

    XScreen screen;
    const XScreen::WindowId window = XScreen::id(found);
    EXPECT_TRUE(screen.announcesPing(window)) << "a window manager pings only such windows";
    ASSERT_TRUE(screen.ping(window, 20s)) << "no answer to the window manager's ping";

    const std::vector<char> shown = screen.settledPixels(window);
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(screen.coverAndUncover(window) != shown) << "the cover did not cover the window";
    EXPECT_TRUE(screen.waitForPixels(window, shown, 20s))
        << "the window kept the covering window's picture";

    // A click on the status box, a click into the date and a key: all ignored. The answer to
    // a ping sent after them says that the window has read them.
    const int boxY = 136 - 41 + 14 + 8;
    xdotool({"mousemove", "--window", found, "26", std::to_string(boxY), "click", "1"});
    xdotool({"mousemove", "--window", found, "200", "18", "click", "1", "type", "9"});
    ASSERT_TRUE(screen.ping(window, 20s));
    EXPECT_TRUE(screen.pixels(window) == shown) << "the input changed the window";

    proxy.release();
    // A checked status box would close the program at the next cycle, before its store check.
    EXPECT_TRUE(program->waitForOutput(
        [&](const std::string&, const std::string&) {
            return store.serverRequests("index.php") >= 3;
        },
        30s))
        << store.serverLog();
    EXPECT_TRUE(program->running()) << program->stderrText();
    program->stop();
    EXPECT_EQ(store.diagFile("DataUpload.log").value_or("").find("closing:"), std::string::npos);
}

// Closed while the server holds the reply to the bills' script, which it has stored: the
// program finishes the cycle (the bills marked, the day sent and counted) and then ends.
TEST_F(WindowTest, ACloseDuringAHeldReplyEndsTheProgramAfterTheCycleWithNothingHalfDone) {
    StoreFixture store;
    fillStoreNight(store, 40, 12);
    store.startServer();
    HoldingProxy proxy(store.serverPort(), "sql_scripts.php");
    store.writeGatewaySettings(proxy.port());
    auto program = startInWindow(store, {"B1", kFaultDay, "0"});
    const std::string found = findWindow("FormDataUpload");
    ASSERT_FALSE(found.empty()) << program->stderrText();
    ASSERT_TRUE(proxy.waitUntilHeld(60s)) << store.serverLog();

    XScreen screen;
    const XScreen::WindowId window = XScreen::id(found);
    screen.requestClose(window);
    ASSERT_TRUE(screen.ping(window, 20s)) << "the window did not read its messages";
    EXPECT_EQ(findWindow("FormDataUpload", 1s), found) << "closed in the middle of the cycle";

    proxy.release();
    const auto status = program->wait(60s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the cycle";
    EXPECT_EQ(status->describe(), "exit 0");
    EXPECT_EQ(program->stderrText(), "");
    expectNightArrivedWhole(store);

    const std::string log = store.diagFile("DataUpload.log").value_or("");
    const auto verified = log.find("status box checked: the program closes at the next cycle");
    const auto closing = log.find("closing: the window was closed during the cycle");
    const auto end = log.find("end: exit 0");
    ASSERT_NE(closing, std::string::npos) << log;
    EXPECT_LT(verified, closing) << "the cycle ran to its end first: " << log;
    EXPECT_LT(closing, end) << log;
}

// A stop signal (a shutdown, a closed session, Ctrl-C in the terminal that started it) while
// the server holds the reply to the bills' script: the window stays until the cycle has run to
// its end, the database client's own handlers never see the signal, and the status names it.
TEST_F(WindowTest, AStopSignalDuringAHeldReplyEndsTheProgramAfterTheCycle) {
    const struct {
        int signal;
        const char* exit;
    } cases[] = {{SIGTERM, "exit 143"}, {SIGHUP, "exit 129"}, {SIGINT, "exit 130"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        StoreFixture store;
        fillStoreNight(store, 40, 12);
        store.startServer();
        HoldingProxy proxy(store.serverPort(), "sql_scripts.php");
        store.writeGatewaySettings(proxy.port());
        auto program = startInWindow(store, {"B1", kFaultDay, "0"});
        const std::string found = findWindow("FormDataUpload");
        ASSERT_FALSE(found.empty()) << program->stderrText();
        ASSERT_TRUE(proxy.waitUntilHeld(60s)) << store.serverLog();

        ::kill(program->pid(), c.signal);
        std::this_thread::sleep_for(500ms);  // ten looks for the signal
        EXPECT_EQ(findWindow("FormDataUpload", 1s), found) << "ended in the middle of the cycle";

        proxy.release();
        const auto status = program->wait(60s);
        ASSERT_TRUE(status.has_value()) << "the program did not end after the cycle";
        EXPECT_EQ(status->describe(), c.exit) << program->stderrText();
        EXPECT_EQ(program->stderrText(), "");
        expectNightArrivedWhole(store);
        const std::string log = store.diagFile("DataUpload.log").value_or("");
        EXPECT_NE(log.find(std::string("end: ") + c.exit), std::string::npos) << log;
    }
}

// A box that waits for its OK when the signal comes is answered as OK, and the program ends.
TEST_F(WindowTest, AStopSignalAnswersAnOpenBoxAndEndsTheProgram) {
    StoreFixture store;
    store.execServer("update STOCK_ITEM set UPLOAD_YN = 'N'");
    store.startServer();
    auto program = startInWindow(store, {"B1", "2026/12/15", "0"});
    ASSERT_FALSE(findWindow("Warning").empty()) << program->stderrText();
    ::kill(program->pid(), SIGTERM);
    const auto status = program->wait(20s);
    ASSERT_TRUE(status.has_value()) << "the program waited on its box";
    EXPECT_EQ(status->describe(), "exit 143");
    EXPECT_EQ(store.serverRequests("index.php"), 1) << "no further cycle ran";
}

// With on_failure=retry and the server down, no box waits for a person: the status line beside
// the status box says what failed and when the next attempt is, and a close while the program
// waits for it ends the program at once.
TEST_F(WindowTest, RetrySaysTheFailureOnTheStatusLineAndACloseInTheWaitEndsIt) {
    StoreFixture store;
    RefusingPort refusing;
    store.writeGatewaySettings(refusing.port(), kGatewayPassword, "on_failure=retry\r\n");
    // The first cycle late enough to see the window as it starts; the second far away.
    auto program =
        startInWindow(store, {"B1", "2026/12/15", "0"},
                      {"DATAUPLOAD_FIRST_TICK_MS=5000", "DATAUPLOAD_RETRY_BASE_MS=600000"});
    const std::string found = findWindow("FormDataUpload");
    ASSERT_FALSE(found.empty()) << program->stderrText();
    XScreen screen;
    const XScreen::WindowId window = XScreen::id(found);
    const std::vector<char> empty = screen.settledPixels(window);
    ASSERT_FALSE(empty.empty());

    ASSERT_TRUE(program->waitForOutput(
        [&](const std::string&, const std::string&) {
            return store.diagFile("DataUpload.log").value_or("").find("retry: failure 1: ") !=
                   std::string::npos;
        },
        30s));
    EXPECT_TRUE(screen.settledPixels(window) != empty) << "the status line shows nothing";
    EXPECT_EQ(findWindow("DataUpload", 1s), "") << "a box was shown";

    screen.requestClose(window);
    const auto status = program->wait(20s);
    ASSERT_TRUE(status.has_value()) << "the close did not end the program during the wait";
    EXPECT_EQ(status->describe(), "exit 0");
    const std::string log = store.diagFile("DataUpload.log").value_or("");
    EXPECT_NE(log.find("closing: the program was closed while it waited for its next attempt"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("dialog "), std::string::npos) << log;
}

// The label of the status line in a window's pixels (4 bytes a pixel, rows of `width`): the
// columns from its left edge, each column's pixels top to bottom.
struct StatusLine {
    std::vector<std::string> columns;

    StatusLine(const std::vector<char>& pixels, const Geometry& g) {
        // Placed as TFormDataUpload::Layout places it: in the bottom panel, 41 high.
        const auto spec = TFormDataUpload::Layout();
        const auto label = std::find_if(spec.controls.begin(), spec.controls.end(),
                                        [](const auto& c) { return c.name == "LabelStatus"; });
        const int top = g.height - 41 + label->top;
        for (int x = label->left; x < label->left + label->width && x < g.width; ++x) {
            std::string column;
            for (int y = top; y < top + label->height && y < g.height; ++y) {
                const std::size_t at = (static_cast<std::size_t>(y) * g.width + x) * 4;
                if (at + 4 <= pixels.size()) column.append(&pixels[at], 3);
            }
            columns.push_back(column);
        }
    }
    // Columns up to the last one that shows something other than the background (which the
    // last column shows).
    std::size_t drawnWidth() const {
        std::size_t width = 0;
        for (std::size_t x = 0; x < columns.size(); ++x) {
            if (columns[x] != columns.back()) width = x + 1;
        }
        return width;
    }
};

// With retry the status line says when the next attempt is before what failed: a long cause (a
// host name of 120 characters in the URL of the connection box) is cut at its end, and the time
// stays whole. Compared with the pixels of a window of the same layout that shows the time alone.
TEST_F(WindowTest, TheRetryLineShowsTheTimeOfTheNextAttemptWhole) {
    StoreFixture store;
    const std::string host = std::string(100, 'h') + ".head-office.invalid";
    writeFile(store.programDir() + "/httpset.ini",
              "[set]\r\nhost=" + host + "\r\nport=80\r\npassword=" + kGatewayPassword +
                  "\r\non_failure=retry\r\n");
    auto program =
        startInWindow(store, {"B1", "2026/12/15", "0"}, {"DATAUPLOAD_RETRY_BASE_MS=600000"});
    const std::string found = findWindow("FormDataUpload");
    ASSERT_FALSE(found.empty()) << program->stderrText();
    std::string log;
    ASSERT_TRUE(program->waitForOutput(
        [&](const std::string&, const std::string&) {
            log = store.diagFile("DataUpload.log").value_or("");
            return log.find("retry: failure 1: ") != std::string::npos;
        },
        60s));
    const std::string failure = log.substr(log.find("retry: failure 1: "));
    ASSERT_NE(failure.find(host), std::string::npos) << failure;
    const std::size_t at = failure.find(", at ");
    ASSERT_NE(at, std::string::npos) << failure;
    const std::string time = failure.substr(at + 5, 8);  // "22:41:07"
    XScreen screen;
    const Geometry geometry = geometryOf(found);
    const StatusLine shown(screen.settledPixels(XScreen::id(found)), geometry);

    // The same layout, its status line showing the time of the next attempt alone. The locale's
    // code page is UTF-8 here: the texts need no conversion.
    std::setlocale(LC_ALL, "C.UTF-8");
    platform::FormSpec spec = TFormDataUpload::Layout();
    spec.caption = "StatusLineReference";
    auto reference = platform::createFormWindow(spec, "reference");
    reference->setText("LabelStatus", "下次嘗試 " + time);
    const auto handleMessages = reference->whileWaiting();
    std::string referenceId;
    for (int i = 0; i < 100 && referenceId.empty(); ++i) {
        handleMessages();
        std::this_thread::sleep_for(30ms);
        std::istringstream ids(
            xdotool({"search", "--onlyvisible", "--name", "^StatusLineReference$"}));
        ids >> referenceId;
    }
    ASSERT_FALSE(referenceId.empty());
    for (int i = 0; i < 30; ++i) {
        handleMessages();
        std::this_thread::sleep_for(30ms);
    }
    const StatusLine alone(screen.settledPixels(XScreen::id(referenceId)), geometryOf(referenceId));

    const std::size_t timeWidth = alone.drawnWidth();
    ASSERT_GT(timeWidth, 40u) << "the reference shows the time";
    ASSERT_EQ(shown.columns.size(), alone.columns.size());
    for (std::size_t x = 0; x < timeWidth; ++x)
        ASSERT_EQ(shown.columns[x], alone.columns[x]) << "column " << x << " of the time";
    // The cause follows, cut where the label ends.
    EXPECT_GT(shown.drawnWidth(), alone.columns.size() - 30) << "the line fills the label";

    screen.requestClose(XScreen::id(found));
    const auto status = program->wait(20s);
    ASSERT_TRUE(status.has_value());
}

}  // namespace
}  // namespace du::test
