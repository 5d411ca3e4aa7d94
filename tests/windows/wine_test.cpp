// The Windows program under Wine, driven from Linux: the trial server and the databases run
// here, the program in Wine's drive C, its window and message boxes on the virtual screen.
// CTest of the Windows build runs these tests once scripts/test-windows has set up Wine; the
// environment names what to test:
//   WINEPREFIX      the Wine prefix (its drive C is "<prefix>/drive_c")
//   DU_WINE_LOADER  the Wine loader for the program's architecture
//   DU_WINE_EXE     the DataUpload.exe run under Wine
//   DU_STORES_EXE   the stores' 32-bit DataUpload.exe
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/holding_proxy.h"
#include "tests/support/store_fixture.h"
#include "tests/support/x_screen.h"

namespace du::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "分倉不可上傳..!" in Big5, code page 950.
const std::string kMayNotUploadBig5 = "\xA4\xC0\xAD\xDC\xA4\xA3\xA5\x69\xA4\x57\xB6\xC7..!";

std::string required(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set: run scripts/test-windows");
    }
    return value;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The virtual screen, through xdotool. Without a window manager Wine's windows have no frame:
// an X window is the client area of a top-level window.

std::vector<std::string> xdotool(const std::vector<std::string>& args) {
    return lines(runProcess("xdotool", args, {}, 30s).out);
}

// The shown top-level windows whose title is exactly `title`.
std::vector<std::string> windowsTitled(const std::string& title) {
    return xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
}

// Waits for the window `title` while the program runs; empty when it did not appear.
std::string waitForWindow(const std::string& title, Process& program,
                          std::chrono::seconds timeout = 60s) {
    const auto deadline = Process::Clock::now() + timeout;
    while (Process::Clock::now() < deadline && program.running()) {
        const auto found = windowsTitled(title);
        if (!found.empty()) return found.front();
        std::this_thread::sleep_for(200ms);
    }
    return {};
}

// Types `keys` into the window until it is gone: the first key may come before Wine has given
// the window the keyboard focus.
bool typeUntilGone(const std::string& window, const std::string& title, const std::string& keys) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        xdotool({"windowfocus", window});
        xdotool({"key", keys});
        for (int poll = 0; poll < 10; ++poll) {
            std::this_thread::sleep_for(100ms);
            const auto shown = windowsTitled(title);
            if (std::find(shown.begin(), shown.end(), window) == shown.end()) return true;
        }
    }
    return false;
}

struct Size {
    int width = 0;
    int height = 0;
};

Size windowSize(const std::string& window) {
    Size size;
    for (const std::string& line : xdotool({"getwindowgeometry", "--shell", window})) {
        if (line.rfind("WIDTH=", 0) == 0) size.width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0) size.height = std::stoi(line.substr(7));
    }
    return size;
}

// ---------------------------------------------------------------------------------------------

// A store whose program folder lies in drive C: the folder is the fixture's program folder,
// so each settings file the fixture writes is where the program finds it.
class WineStore {
  public:
    WineStore() : driveC_(required("WINEPREFIX") + "/drive_c") {
        static int stores = 0;
        folder_ = "DataUpload" + std::to_string(++stores);
        fs::remove(driveC_ + "/" + folder_);
        fs::create_directory_symlink(store.programDir(), driveC_ + "/" + folder_);
        fs::copy_file(required("DU_WINE_EXE"), store.programDir() + "/DataUpload.exe");
        for (const char* name : {"Result.txt", "message.txt", "messageerr.txt"}) {
            fs::remove(driveC_ + "/" + name);
        }
    }
    ~WineStore() { fs::remove(driveC_ + "/" + folder_); }

    // The program with its window (or headless), its timer shortened.
    std::unique_ptr<Process> start(const std::vector<std::string>& args, bool headless, int tickMs,
                                   const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> argv = {"C:\\" + folder_ + "\\DataUpload.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        // Wine takes the code page from the locale: zh_TW gives the stores' 950 (Big5).
        options.env = {"LC_ALL=zh_TW.UTF-8", "DATAUPLOAD_FIRST_TICK_MS=300",
                       "DATAUPLOAD_TICK_MS=" + std::to_string(tickMs)};
        options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
        if (headless) {
            options.env.push_back("DATAUPLOAD_HEADLESS=1");
        } else {
            options.unsetEnv = {"DATAUPLOAD_HEADLESS"};
        }
        options.workingDir = workDir_.path();  // not the program's folder: it must find its files
        return std::make_unique<Process>(required("DU_WINE_LOADER"), argv, options);
    }

    // A diagnostic file at the root of drive C, or nothing.
    std::optional<std::string> diag(const std::string& name) const {
        const std::string path = driveC_ + "/" + name;
        if (!fileExists(path)) return std::nullopt;
        return readFile(path);
    }

    // A connection profile as at a store: a Windows path, the client library by its DLL name.
    void writeWindowsConnectionProfile() {
        writeFile(store.programDir() + "/dbxconnections.ini",
                  "[Lindam]\r\nDriverName=Interbase\r\nDatabase=C:\\Data\\store.gdb\r\n"
                  "User_Name=SYSDBA\r\nPassword=masterkey\r\nSQLDialect=3\r\n"
                  "VendorLib=gds32.dll\r\n");
    }

    StoreFixture store;

  private:
    std::string driveC_;
    std::string folder_;
    TempDir workDir_;
};

// Ends the program when a failed check leaves it running.
struct Stopper {
    Process& program;
    ~Stopper() {
        if (program.running()) program.stop(5s);
    }
};

const char* const kDay = "2026/12/15";

TEST(StoresBuild, Is32BitGuiProgramImportingOnlyWindowsOwnLibraries) {
    const ProcessResult dump =
        runProcess("i686-w64-mingw32-objdump", {"-p", required("DU_STORES_EXE")}, {}, 60s);
    ASSERT_TRUE(dump.status.success()) << dump.err;
    EXPECT_NE(dump.out.find("file format pei-i386"), std::string::npos);
    EXPECT_NE(dump.out.find("(Windows GUI)"), std::string::npos);
    const std::vector<std::string> windowsOwn = {"KERNEL32.dll", "USER32.dll",  "GDI32.dll",
                                                 "WS2_32.dll",   "MSWSOCK.dll", "msvcrt.dll",
                                                 "Secur32.dll",  "CRYPT32.dll", "ADVAPI32.dll"};
    int imports = 0;
    for (const std::string& line : lines(dump.out)) {
        const auto at = line.find("DLL Name: ");
        if (at == std::string::npos) continue;
        const std::string dll = line.substr(at + 10);
        ++imports;
        EXPECT_NE(std::find(windowsOwn.begin(), windowsOwn.end(), dll), windowsOwn.end())
            << "imports " << dll;
    }
    EXPECT_GE(imports, 3) << dump.out;
}

// Headless on Windows: the dialogs are lines on standard error, as bytes of the code page.
TEST(WineHeadless, StoreCheckWarnsInBig5AndLeavesTheReplyInDriveC) {
    WineStore wine;
    wine.store.execServer("update STOCK_ITEM set UPLOAD_YN = 'N'");
    wine.store.startServer();
    auto program = wine.start({"B1", kDay, "0"}, true, 200);
    Stopper stopper{*program};
    // The store id "S001" comes from the settings beside the program, found from its own path.
    ASSERT_TRUE(program->waitForOutput(
        [](const std::string&, const std::string& err) { return err.find('\n') != err.npos; }, 60s))
        << program->stderrText();
    // Standard error is a text stream on Windows: the line ends in CR LF.
    const std::string first = "Warning: " + kMayNotUploadBig5 + "\r\n";
    EXPECT_EQ(program->stderrText().substr(0, first.size()), first);
    const auto reply = wine.diag("Result.txt");
    ASSERT_TRUE(reply.has_value()) << "the reply file is at the root of drive C";
    EXPECT_NE(reply->find("<DATAPACKET"), std::string::npos) << *reply;
    EXPECT_NE(reply->find("S001"), std::string::npos) << *reply;
    EXPECT_EQ(wine.store.serverRequests("sql_scripts.php"), 0) << "nothing may be sent";
}

TEST(WineHeadless, MissingClientLibraryEndsTheCycleWithTheDatabaseError) {
    WineStore wine;
    wine.writeWindowsConnectionProfile();
    wine.store.startServer();
    auto program = wine.start({"", kDay, ""}, true, 200);
    Stopper stopper{*program};
    const auto status = program->wait(90s);
    ASSERT_TRUE(status.has_value()) << "still running: " << program->stderrText();
    // Headless, a cycle that ended early ends the program with 1; a crash would not.
    EXPECT_EQ(status->describe(), "exit 1") << program->stderrText();
    const std::string err = program->stderrText();
    EXPECT_EQ(err.rfind("Error: Cannot load the database client library \"gds32.dll\"", 0), 0u)
        << err;
    EXPECT_NE(err.find("(error 126)"), std::string::npos) << "the system's reason: " << err;
    EXPECT_EQ(lines(err).size(), 1u) << "one box, then the end: " << err;
}

// With its window: the message boxes are real ones, answered with the keyboard.
TEST(WineWindow, StoreCheckWarningBoxThenTheCheckedStatusBoxClosesTheProgram) {
    WineStore wine;
    wine.store.execServer("update STOCK_ITEM set UPLOAD_YN = 'N'");
    wine.store.startServer();
    // A long second tick: the status box is clicked between the answer and the next cycle.
    auto program = wine.start({"B1", kDay, "0"}, false, 8000);
    Stopper stopper{*program};

    const std::string box = waitForWindow("Warning", *program);
    ASSERT_FALSE(box.empty()) << "no warning box; " << program->stderrText()
                              << wine.store.serverLog();
    const auto reply = wine.diag("Result.txt");
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->find("S001"), std::string::npos) << *reply;
    ASSERT_TRUE(typeUntilGone(box, "Warning", "Return"));
    ASSERT_TRUE(program->running());

    // The status box sits on the bottom panel (41 high) at 19,14 of it, 81 x 17.
    const std::string form = waitForWindow("FormDataUpload", *program);
    ASSERT_FALSE(form.empty());
    const Size client = windowSize(form);
    xdotool({"mousemove", "--window", form, "--sync", "40",
             std::to_string(client.height - 41 + 14 + 8), "click", "1"});

    const auto status = program->wait(60s);
    ASSERT_TRUE(status.has_value()) << "the checked status box did not close the program";
    EXPECT_EQ(status->describe(), "exit 0");
    EXPECT_TRUE(windowsTitled("Warning").empty()) << "no second store check";
    EXPECT_EQ(wine.store.serverRequests("index.php"), 1) << wine.store.serverLog();
    EXPECT_EQ(wine.store.serverRequests("sql_scripts.php"), 0);
}

TEST(WineWindow, MissingClientLibraryShowsTheErrorBoxAndTheProgramStaysOpen) {
    WineStore wine;
    wine.writeWindowsConnectionProfile();
    wine.store.startServer();
    auto program = wine.start({"", kDay, ""}, false, 200);
    Stopper stopper{*program};

    // The error box has the application's title.
    const std::string box = waitForWindow("DataUpload", *program);
    ASSERT_FALSE(box.empty()) << "no error box; " << program->stderrText();
    ASSERT_TRUE(typeUntilGone(box, "DataUpload", "Return"));
    // The cycle ended: no further box, the window waits to be closed.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(program->running());
    EXPECT_TRUE(windowsTitled("DataUpload").empty());

    const std::string form = waitForWindow("FormDataUpload", *program);
    ASSERT_FALSE(form.empty());
    ASSERT_TRUE(typeUntilGone(form, "FormDataUpload", "alt+F4"));
    const auto status = program->wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->describe(), "exit 0") << "closing the window ends the program";
}

// --version in a message box, sending nothing; a run's lines in C:\DataUpload.log, no password.
TEST(WineWindow, VersionInAMessageBoxAndTheCycleLogAtTheRootOfDriveC) {
    WineStore wine;
    const std::string logPath = required("WINEPREFIX") + "/drive_c/DataUpload.log";
    fs::remove(logPath);
    wine.store.execServer("update STOCK_ITEM set UPLOAD_YN = 'N'");
    wine.store.startServer();

    auto version = wine.start({"--version"}, false, 200);
    Stopper stopVersion{*version};
    const std::string box = waitForWindow("DataUpload", *version);
    ASSERT_FALSE(box.empty()) << version->stderrText();
    ASSERT_TRUE(typeUntilGone(box, "DataUpload", "Return"));
    const auto status = version->wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->describe(), "exit 0");
    EXPECT_EQ(wine.store.serverRequests("index.php"), 0) << "--version asks nothing";
    EXPECT_FALSE(fs::exists(logPath)) << "--version logs nothing";

    auto program = wine.start({"B1", kDay, "0"}, true, 200);
    Stopper stopper{*program};
    ASSERT_TRUE(program->waitForOutput(
        [](const std::string&, const std::string& err) { return err.find('\n') != err.npos; }, 60s))
        << program->stderrText();
    program->stop(5s);
    ASSERT_TRUE(fs::exists(logPath)) << "the log is at the root of drive C";
    const std::string log = readFile(logPath);
    EXPECT_NE(log.find("start DataUpload 1.1.0"), std::string::npos) << log;
    EXPECT_NE(log.find("store check 'S001': UPLOAD_YN 'N', may not upload"), std::string::npos)
        << log;
    EXPECT_NE(log.find("dialog Warning: " + kMayNotUploadBig5), std::string::npos) << log;
    EXPECT_EQ(log.find(kGatewayPassword), std::string::npos);
}

// With on_failure=retry a store held back by the store check shows no box: the window's status
// line and the log say it, the store asks again and again, and a close while it waits for the
// next attempt ends the program at once.
TEST(WineWindow, RetryShowsNoBoxKeepsAskingAndACloseDuringTheWaitEndsIt) {
    WineStore wine;
    const std::string logPath = required("WINEPREFIX") + "/drive_c/DataUpload.log";
    fs::remove(logPath);
    wine.store.execServer("update STOCK_ITEM set UPLOAD_YN = 'N'");
    wine.store.startServer();
    wine.store.writeGatewaySettings(wine.store.serverPort(), kGatewayPassword,
                                    "on_failure=retry\r\n");
    auto program = wine.start({"B1", kDay, "0"}, false, 200, {"DATAUPLOAD_RETRY_BASE_MS=1500"});
    Stopper stopper{*program};
    const std::string form = waitForWindow("FormDataUpload", *program);
    ASSERT_FALSE(form.empty()) << program->stderrText();
    // After the third failure the next attempt is 3 to 6 s away: the close falls into the wait.
    ASSERT_TRUE(program->waitForOutput(
        [&](const std::string&, const std::string&) {
            return fileExists(logPath) &&
                   readFile(logPath).find("retry: failure 3: ") != std::string::npos;
        },
        90s))
        << wine.store.serverLog();
    const int asked = wine.store.serverRequests("index.php");
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(windowsTitled("Warning").empty()) << "a box was shown";
    EXPECT_EQ(wine.store.serverRequests("sql_scripts.php"), 0);
    XScreen screen;
    screen.requestClose(XScreen::id(form));
    const auto status = program->wait(60s);
    ASSERT_TRUE(status.has_value()) << "the close did not end the program";
    EXPECT_EQ(status->describe(), "exit 0");
    EXPECT_EQ(wine.store.serverRequests("index.php"), asked) << "no attempt after the close";
    const std::string log = readFile(logPath);
    EXPECT_NE(log.find("retry: failure 2: " + kMayNotUploadBig5 + "; next attempt in "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("closing: the program was closed while it waited for its next attempt"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("dialog Warning"), std::string::npos) << log;
}

// The Win32 window while the server holds the store check's reply: Wine answers the window
// manager's ping and repaints only while the program takes its messages. A message still in
// the queue comes before a repaint (Windows makes WM_PAINT only when no other message
// waits), so each repaint also says that the click and the close sent before it were read.
TEST(WineWindow, DuringAHeldReplyTheWindowLivesTakesNoInputAndAClosedOneEndsAfterTheCycle) {
    WineStore wine;
    const std::string logPath = required("WINEPREFIX") + "/drive_c/DataUpload.log";
    fs::remove(logPath);
    wine.store.startServer();
    HoldingProxy proxy(wine.store.serverPort(), "index.php");
    wine.store.writeGatewaySettings(proxy.port());
    auto program = wine.start({}, false, 300);  // store checks only
    Stopper stopper{*program};
    const std::string form = waitForWindow("FormDataUpload", *program);
    ASSERT_FALSE(form.empty()) << program->stderrText();
    ASSERT_TRUE(proxy.waitUntilHeld(60s)) << wine.store.serverLog();

    XScreen screen;
    const XScreen::WindowId window = XScreen::id(form);
    EXPECT_TRUE(screen.announcesPing(window));
    ASSERT_TRUE(screen.ping(window, 30s)) << "no answer to the window manager's ping";
    const std::vector<char> shown = screen.settledPixels(window);
    ASSERT_FALSE(shown.empty());

    // The status box clicked, then the window covered and uncovered.
    const Size client = windowSize(form);
    xdotool({"mousemove", "--window", form, "--sync", "40",
             std::to_string(client.height - 41 + 14 + 8), "click", "1"});
    ASSERT_TRUE(screen.coverAndUncover(window) != shown) << "the cover did not cover the window";
    EXPECT_TRUE(screen.waitForPixels(window, shown, 30s))
        << "no repaint, or the click checked the status box";

    screen.requestClose(window);
    screen.coverAndUncover(window);
    ASSERT_TRUE(screen.waitForPixels(window, shown, 30s));
    const auto shownNow = windowsTitled("FormDataUpload");
    EXPECT_NE(std::find(shownNow.begin(), shownNow.end(), form), shownNow.end())
        << "closed in the middle of the cycle";

    proxy.release();
    const auto status = program->wait(60s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the cycle";
    EXPECT_EQ(status->describe(), "exit 0");
    EXPECT_EQ(wine.store.serverRequests("index.php"), 1) << "no second cycle";
    const std::string log = readFile(logPath);
    const auto checked = log.find("store check 'S001': UPLOAD_YN 'Y', may upload");
    const auto closing = log.find("closing: the window was closed during the cycle");
    ASSERT_NE(closing, std::string::npos) << log;
    EXPECT_LT(checked, closing) << log;
}

}  // namespace
}  // namespace du::test
