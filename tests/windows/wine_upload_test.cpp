// Whole uploads by the Windows program under Wine: a sample store's database read through the
// test client library (a Winelib gds32.dll forwarding to the Linux client), the day and the
// master bills sent to the trial server, and both databases compared afterwards by
// `sample_store report`, which reads them value by value. Besides what wine_test.cpp needs,
// the environment names:
//   DU_WINE_CLIENT  the test client library (the Winelib ELF file, placed as gds32.dll)
//   DU_FB_SERVER    the Firebird server program (/usr/sbin/firebird), for the loopback case
//   DU_WINE_DATABASES_VIA_SERVER  1: every store database is reached through a loopback
//                   server, the drive paths too (a client library without an engine)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/firebird_fixture.h"
#include "tests/support/hosts_namespace.h"
#include "tests/support/loopback_firebird.h"
#include "tests/support/pacing_proxy.h"
#include "tests/support/process.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_front.h"

namespace du::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string required(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set: run scripts/test-windows");
    }
    return value;
}

std::vector<std::string> rows(const std::string& database, const std::string& sql) {
    return rowsAsText(*openDatabase(database), sql);
}

std::string windowsPath(const std::string& drive, const std::string& unixPath) {
    std::string path = drive + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// The sample's day and bills, as scripts/demo makes them.
const std::string kDate = "2025/06/14";
const int kReceipts = 200;
std::string billId(int saleType) {
    return (saleType == 0 ? "SA" : "SB") + std::string("202506140002");
}

const char* const kDbPassword = "masterkey";
const char* const kGatewayPassword = "trial-pass";

// Where the store's database lies, and how the program names it.
enum class StorePlace { DriveZ, DriveC, LoopbackServer };

// A sample store whose program folder lies in drive C, with the test client library beside
// the program, and the trial server on its own sample database.
class SampleStore {
  public:
    // In the Wine prefix `prefix`, by default the one the tests share. With `folder`, the program
    // folder is that folder of drive C as the caller set it up, program, client library and
    // settings files: the store writes none of them.
    explicit SampleStore(StorePlace place, int receipts = kReceipts,
                         const std::string& prefix = required("WINEPREFIX"),
                         const std::string& folder = "")
        : prefix_(prefix), driveC_(prefix + "/drive_c"), preparedFolder_(!folder.empty()) {
        static int stores = 0;
        const std::string unique = std::to_string(getpid()) + "-" + std::to_string(++stores);
        folder_ = preparedFolder_ ? folder : "DataUploadSample" + unique;
        programDir_ = driveC_ + "/" + folder_;
        if (!preparedFolder_) {
            fs::create_directory(programDir_);
            fs::copy_file(required("DU_WINE_EXE"), programDir_ + "/DataUpload.exe");
            fs::copy_file(required("DU_WINE_CLIENT"), programDir_ + "/gds32.dll");
        }
        for (const char* name : {"Result.txt", "message.txt", "messageerr.txt"}) {
            fs::remove(driveC_ + "/" + name);
        }

        switch (place) {
            case StorePlace::DriveZ:
                storeFile_ = dir_.file("store.fdb");
                storeName_ = windowsPath("Z:", storeFile_);
                storeForReport_ = storeFile_;
                break;
            case StorePlace::DriveC:
                storeFile_ = programDir_ + "/Data/store.fdb";
                fs::create_directory(programDir_ + "/Data");
                storeName_ = "C:\\" + folder_ + "\\Data\\store.fdb";
                storeForReport_ = storeFile_;
                break;
            case StorePlace::LoopbackServer:
                firebird_ = std::make_unique<LoopbackFirebird>();
                storeFile_ = dir_.file("store.fdb");
                storeName_ = firebird_->databaseName(storeFile_);
                storeForReport_ = storeName_;
                break;
        }
        // A client library without an engine of its own (the 32-bit one: no i386 engine can be
        // installed beside the machine's) reaches even the files on drives C and Z through a
        // server, as it is told by DU_CLIENT_SERVER: the program still names them by their
        // drive paths.
        if (databasesViaServer() && !firebird_) {
            firebird_ = std::make_unique<LoopbackFirebird>();
            storeForReport_ = firebird_->databaseName(storeFile_);
            clientServer_ = "127.0.0.1/" + std::to_string(firebird_->port());
        }
        sampleStore({"store", "--database", storeFile_, "--sales", std::to_string(receipts),
                     "--date", kDate});
        sampleStore({"server", "--database", serverFile(), "--sales", std::to_string(receipts),
                     "--date", kDate});
        if (firebird_) firebird_->start();
        if (!preparedFolder_) writeSettings(storeName_);
    }

    ~SampleStore() {
        stopTrialServer();
        firebird_.reset();
        std::error_code ignored;
        fs::remove_all(programDir_, ignored);
    }

    std::string serverFile() const { return dir_.file("server.fdb"); }
    const std::string& storeFile() const { return storeFile_; }
    // The store's database as the program's settings name it.
    const std::string& storeName() const { return storeName_; }

    // dbxconnections.ini naming the store's database `database`, and the other two files.
    void writeSettings(const std::string& database) {
        writeFile(programDir_ + "/dbxconnections.ini",
                  "[Lindam]\r\nDriverName=Interbase\r\nDatabase=" + database +
                      "\r\nRoleName=RoleName\r\nUser_Name=SYSDBA\r\nPassword=" + kDbPassword +
                      "\r\nSQLDialect=3\r\nWaitOnLocks=True\r\nVendorLib=gds32.dll\r\n");
        writeFile(programDir_ + "/Quorvel.ini", "[privite]\r\nstockid=S017\r\n");
    }

    std::string windowsFolder() const { return "C:\\" + folder_; }
    const std::string& programDir() const { return programDir_; }

    // The trial server with `args` added; httpset.ini names it over plain HTTP.
    void startTrialServer(const std::vector<std::string>& args = {}) {
        ProcessOptions options;
        options.env = extraEnv();
        options.outputDir = dir_.path();
        std::vector<std::string> argv = {
            "--port", "0",          "--database",     serverFile(),       "--user",
            "SYSDBA", "--password", kGatewayPassword, "--client-library", kTestClientLibrary};
        argv.insert(argv.end(), args.begin(), args.end());
        trial_ = std::make_unique<Process>(binPath("trial_server"), argv, options);
        trialPort_ = std::stoi(trial_->firstStdoutLine(30s));
        if (!preparedFolder_) writeHttpSettings("127.0.0.1", "");
    }
    // httpset.ini naming the trial server as `host`, with `more` lines ("scheme=https\r\n").
    void writeHttpSettings(const std::string& host, const std::string& more) {
        writeFile(programDir_ + "/httpset.ini",
                  "[set]\r\nhost=" + host + "\r\nport=" + std::to_string(trialPort_) +
                      "\r\nuser_name=SYSDBA\r\npassword=" + kGatewayPassword +
                      "\r\ndriver=ado\r\n" + more);
    }
    int trialPort() const { return trialPort_; }
    void stopTrialServer() {
        if (trial_) trial_->stop();
        trial_.reset();
    }
    std::string trialLog() const { return trial_ ? trial_->stderrText() : ""; }

    // The program, headless or in its window; the timer shortened as in the demo.
    std::unique_ptr<Process> start(const std::vector<std::string>& args, bool headless,
                                   const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {windowsFolder() + "\\DataUpload.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.env = {"WINEPREFIX=" + prefix_, "LC_ALL=zh_TW.UTF-8",
                       "DATAUPLOAD_FIRST_TICK_MS=300",
                       std::string("DATAUPLOAD_TICK_MS=") + (headless ? "300" : "1000")};
        const auto more = extraEnv();
        options.env.insert(options.env.end(), more.begin(), more.end());
        options.env.insert(options.env.end(), env.begin(), env.end());
        if (headless) {
            options.env.push_back("DATAUPLOAD_HEADLESS=1");
        } else {
            options.unsetEnv = {"DATAUPLOAD_HEADLESS"};
        }
        options.workingDir = dir_.path();  // not the program's folder: it finds its files
        if (wrapper_.empty()) {
            return std::make_unique<Process>(required("DU_WINE_LOADER"), argv, options);
        }
        std::vector<std::string> wrapped(wrapper_.begin() + 1, wrapper_.end());
        wrapped.push_back(required("DU_WINE_LOADER"));
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return std::make_unique<Process>(wrapper_.front(), wrapped, options);
    }
    // A program (with its arguments) that starts Wine from then on, which it is handed.
    void runThrough(std::vector<std::string> wrapper) { wrapper_ = std::move(wrapper); }

    // Runs the program headless to its end.
    ProcessResult run(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
        auto program = start(args, true, env);
        const auto status = program->wait(120s);
        if (!status) {
            program->stop(5s);
            throw std::runtime_error("DataUpload.exe still ran after 120 s: " +
                                     program->stderrText());
        }
        return {*status, program->stdoutText(), program->stderrText()};
    }

    // `sample_store report`: exit 0 when the day arrived whole, the day before stayed at the
    // store and the bills of the sale type were sent and marked.
    ProcessResult report(int saleType) const {
        return sampleStore(
            {"report", "--store", storeForReport_, "--server", serverFile(), "--date", kDate,
             "--sale-type", std::to_string(saleType), "--password", kDbPassword},
            false);
    }

    // Clears the large-address-aware flag of the program's copy, as a store's exe built
    // without it would be (2 GiB of address space). False for the 64-bit twin, which has none.
    bool clearLargeAddressAware() const {
        const std::string exe = programDir_ + "/DataUpload.exe";
        std::string bytes = readFile(exe);
        const auto at = [&](std::size_t offset) {
            return static_cast<unsigned>(static_cast<unsigned char>(bytes.at(offset))) |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes.at(offset + 1))) << 8;
        };
        const std::size_t header = at(0x3C) | std::size_t(at(0x3E)) << 16;
        if (at(header + 4) != 0x14C) return false;  // the machine: i386
        bytes[header + 22] = static_cast<char>(bytes[header + 22] & ~0x20);
        writeFile(exe, bytes);
        return true;
    }

  private:
    static bool databasesViaServer() {
        const char* value = std::getenv("DU_WINE_DATABASES_VIA_SERVER");
        return value != nullptr && std::string(value) == "1";
    }

    std::vector<std::string> extraEnv() const {
        std::vector<std::string> env = firebird_ ? firebird_->env() : std::vector<std::string>{};
        if (!clientServer_.empty()) env.push_back("DU_CLIENT_SERVER=" + clientServer_);
        return env;
    }

    ProcessResult sampleStore(const std::vector<std::string>& args, bool mustSucceed = true) const {
        ProcessOptions options;
        options.env = extraEnv();
        ProcessResult result = runProcess(binPath("sample_store"), args, options, 120s);
        if (mustSucceed && !result.status.success()) {
            throw std::runtime_error("sample_store " + args.front() + ": " + result.err);
        }
        return result;
    }

    std::string prefix_;
    std::string driveC_;
    bool preparedFolder_;
    TempDir dir_;
    std::string folder_;
    std::string programDir_;
    std::unique_ptr<LoopbackFirebird> firebird_;
    std::string clientServer_;  // "host/port" the test client library sends drive paths to
    std::string storeFile_;
    std::string storeName_;       // as the program's settings name it
    std::string storeForReport_;  // as the Linux tools reach it
    std::unique_ptr<Process> trial_;
    int trialPort_ = 0;
    std::vector<std::string> wrapper_;
};

// One upload to its end through the trial server as started: exit 0, nothing said, and the
// report of both databases whole.
void expectWholeUploadToTheServer(SampleStore& store, int saleType) {
    const ProcessResult run = store.run({billId(saleType), kDate, std::to_string(saleType)});
    EXPECT_EQ(run.status.describe(), "exit 0") << run.err << store.trialLog();
    EXPECT_EQ(run.err, "");
    store.stopTrialServer();
    const ProcessResult report = store.report(saleType);
    EXPECT_TRUE(report.status.success()) << report.out << report.err;
}

void expectWholeUpload(SampleStore& store, int saleType) {
    store.startTrialServer();
    expectWholeUploadToTheServer(store, saleType);
}

TEST(WineUpload, SaleTypeZeroFromAStoreDatabaseOnDriveZ) {
    SampleStore store(StorePlace::DriveZ);
    expectWholeUpload(store, 0);
}

TEST(WineUpload, SaleTypeOneFromAStoreDatabaseOnDriveCInsideThePrefix) {
    SampleStore store(StorePlace::DriveC);
    expectWholeUpload(store, 1);
}

TEST(WineUpload, StoreDatabaseThroughAFirebirdServerOnLoopback) {
    SampleStore store(StorePlace::LoopbackServer);
    expectWholeUpload(store, 0);
}

// The stores' 32-bit exe without its large-address-aware flag: a day whose script is many
// times what the program holds of it goes whole, and the program's peak does not grow with the
// day, as the script is never held. From 2,000 to 20,000 receipts the receipts' script grows
// by about 14 MB (1.5 to 15.5 MB); a program that held it would grow by at least as much, the
// program that streams it grows by well under 1 MB. The 64-bit twin, which has no such flag,
// is held to the same peak. The store's database is reached through a Firebird server, so that
// no database engine runs inside the program, whose page cache would grow with the database
// (the 64-bit test client library would otherwise open it with an engine of its own).
TEST(WineUpload, TheExeWithoutTheLargeAddressFlagUploadsADayOfManyBuffers) {
    long peakKb[2] = {};
    const int receipts[2] = {2000, 20000};
    for (int i = 0; i < 2; ++i) {
        SampleStore store(StorePlace::LoopbackServer, receipts[i]);
        store.clearLargeAddressAware();
        store.startTrialServer();
        const ProcessResult run = store.run({billId(0), kDate, "0"});
        ASSERT_EQ(run.status.describe(), "exit 0") << run.err << store.trialLog();
        store.stopTrialServer();
        const ProcessResult report = store.report(0);
        ASSERT_TRUE(report.status.success()) << report.out << report.err;
        peakKb[i] = run.status.maxRssKb;
    }
    ASSERT_GT(peakKb[0], 0);
    EXPECT_LT(peakKb[1] - peakKb[0], 6 * 1024)
        << "peak " << peakKb[0] << " KiB at " << receipts[0] << " receipts, " << peakKb[1]
        << " KiB at " << receipts[1];
}

// The server refuses the bills' script (a column of the lines is missing there): the bills stay
// at "W" at the store, the day still goes, and the program says at its close that bills are
// pending; once the server takes them, the next run sends them.
TEST(WineUpload, AFailedScriptSendLeavesTheBillsAtWAndTheNextRunCompletes) {
    SampleStore store(StorePlace::DriveZ);
    const std::string pending =
        "select count(*) from SAL_MASTER where UPLOAD is null or UPLOAD in ('N', 'W')";
    const auto pendingBefore = rows(store.storeFile(), pending);
    ASSERT_NE(pendingBefore, std::vector<std::string>{"0"});
    const std::string marked = "select count(*) from SAL_MASTER where UPLOAD = 'Y'";
    const auto markedBefore = rows(store.storeFile(), marked);
    const auto serverBillsBefore = rows(store.serverFile(), "select count(*) from SAL_MASTER");
    openDatabase(store.serverFile())->execute("alter table SAL_SUB drop DISC_RATE");

    store.startTrialServer();
    const ProcessResult failed = store.run({billId(0), kDate, "0"});
    // The day verified; the program closed saying that the bills are still pending.
    EXPECT_EQ(failed.status.describe(), "exit 3") << failed.err << store.trialLog();
    EXPECT_EQ(failed.err.rfind("Bills pending: ", 0), 0u) << failed.err;
    store.stopTrialServer();
    EXPECT_EQ(rows(store.storeFile(), "select count(*) from SAL_MASTER where UPLOAD = 'W'"),
              pendingBefore);
    EXPECT_EQ(rows(store.storeFile(), marked), markedBefore);
    EXPECT_EQ(rows(store.serverFile(), "select count(*) from SAL_MASTER"), serverBillsBefore)
        << "the refused script left nothing on the server";
    const ProcessResult early = store.report(0);
    EXPECT_EQ(early.status.describe(), "exit 1")
        << "the bills are not there yet: " << early.out << early.err;

    openDatabase(store.serverFile())->execute("alter table SAL_SUB add DISC_RATE double precision");
    expectWholeUpload(store, 0);
    EXPECT_EQ(rows(store.storeFile(), pending), std::vector<std::string>{"0"});
}

// The server cannot be asked which bills it holds (the confirmation's first query answered
// 500): the bills stay at "W", the day still goes in the same cycle, and the program says at its
// close that bills are pending; the next run confirms and marks them.
TEST(WineUpload, AConfirmationThatFailsLeavesTheBillsAtWAndTheDayGoes) {
    SampleStore store(StorePlace::DriveZ);
    const std::string pending =
        "select count(*) from SAL_MASTER where UPLOAD is null or UPLOAD in ('N', 'W')";
    const auto pendingBefore = rows(store.storeFile(), pending);
    ASSERT_NE(pendingBefore, std::vector<std::string>{"0"});

    store.startTrialServer({"--fault", "status:500@query#2"});
    const ProcessResult failed = store.run({billId(0), kDate, "0"});
    EXPECT_EQ(failed.status.describe(), "exit 3") << failed.err << store.trialLog();
    EXPECT_NE(failed.err.find("Bills pending: "), std::string::npos) << failed.err;
    store.stopTrialServer();
    EXPECT_EQ(rows(store.storeFile(), "select count(*) from SAL_MASTER where UPLOAD = 'W'"),
              pendingBefore);

    expectWholeUpload(store, 0);
    EXPECT_EQ(rows(store.storeFile(), pending), std::vector<std::string>{"0"});
}

TEST(WineUpload, AMissingDatabaseFileShowsTheDatabaseErrorInTheErrorBox) {
    SampleStore store(StorePlace::DriveC);
    store.writeSettings(store.windowsFolder() + "\\Data\\missing.fdb");
    store.startTrialServer();
    const ProcessResult run = store.run({billId(0), kDate, "0"});
    // Headless, a cycle that ended early ends the program with 1; the box's text goes to
    // standard error, here the client's message of several lines (its OS part in UTF-8 under
    // Wine): the operation and the file, as the program named it, in Linux's terms.
    EXPECT_EQ(run.status.describe(), "exit 1") << run.err;
    EXPECT_EQ(run.err.rfind("Error: I/O error during \"open\" operation for file \"", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("/Data/missing.fdb\""), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Error: ", 1), std::string::npos)
        << "one box, then the end: " << run.err;
    EXPECT_EQ(store.trialLog().find("sql_scripts.php"), std::string::npos)
        << "nothing sent: " << store.trialLog();
}

// In its window: the verified day checks the status box, and at the next tick the program
// closes itself.
TEST(WineUploadWindow, TheVerifiedDayChecksTheStatusBoxAndTheProgramClosesItself) {
    SampleStore store(StorePlace::DriveZ);
    store.startTrialServer();
    auto program = store.start({billId(0), kDate, "0"}, false);
    bool windowSeen = false;
    const auto deadline = Process::Clock::now() + 120s;
    while (program->running() && Process::Clock::now() < deadline) {
        if (!windowSeen) {
            windowSeen =
                runProcess("xdotool", {"search", "--onlyvisible", "--name", "^FormDataUpload$"}, {},
                           30s)
                    .status.success();
        }
        std::this_thread::sleep_for(200ms);
    }
    const auto status = program->wait(1s);
    if (!status) program->stop(5s);
    ASSERT_TRUE(status.has_value()) << "the program did not close itself";
    EXPECT_EQ(status->describe(), "exit 0") << program->stderrText() << store.trialLog();
    EXPECT_TRUE(windowSeen) << "its window did not show";
    store.stopTrialServer();
    const ProcessResult report = store.report(0);
    EXPECT_TRUE(report.status.success()) << report.out << report.err;
}

// ---------------------------------------------------------------------------------------------
// HTTPS through Schannel: the trial server serving a certificate of a test CA made for the run
// (scripts/make-test-pki), the program trusting that CA through ca_file, or through the
// system's store. A certificate that fails is refused before any request, which carries the
// password, and the program names the cause.

// The trial server with `certificate` of the test PKI (plain HTTP when empty); the program's
// settings name it as `host` over https, trusting the test CA through a ca_file beside the
// program, or the system's store when `caFile` is empty.
void serveOverTls(SampleStore& store, const std::string& certificate, const std::string& host,
                  const std::string& caFile = "ca.pem", std::vector<std::string> serverArgs = {}) {
    if (!certificate.empty()) {
        serverArgs.insert(serverArgs.end(), {"--cert", testPki() + "/" + certificate + ".pem",
                                             "--key", testPki() + "/" + certificate + ".key"});
    }
    store.startTrialServer(serverArgs);
    fs::copy_file(testPki() + "/ca.pem", store.programDir() + "/ca.pem",
                  fs::copy_options::overwrite_existing);
    store.writeHttpSettings(
        host, "scheme=https\r\n" + (caFile.empty() ? "" : "ca_file=" + caFile + "\r\n"));
}

// "2028-03-19": the day the certificate runs out, as OpenSSL reads it.
std::string expiryOf(const std::string& certificate) {
    const ProcessResult dates = runProcess(
        "openssl", {"x509", "-noout", "-enddate", "-dateopt", "iso_8601", "-in", certificate}, {},
        60s);
    if (!dates.status.success()) throw std::runtime_error("openssl x509: " + dates.err);
    return dates.out.substr(dates.out.find('=') + 1, 10);  // notAfter=2028-03-19 10:00:00Z
}

// The box of a store check that failed to connect: "錯誤的連線" in Big5 after the URL.
std::string connectionErrorBox(const std::string& host, int port) {
    return "Message: https://" + host + ":" + std::to_string(port) +
           "/Vumo/ado/index.php\xBF\xF9\xBB~\xAA\xBA\xB3s\xBDu: ";
}

TEST(WineHttps, AWholeUploadOverTlsIsVerifiedByHostNameAndByAddress) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        SampleStore store(StorePlace::DriveZ);
        serveOverTls(store, "server", host);
        // --check shows what the server showed: Schannel's protocol and the certificate.
        const ProcessResult check = store.run({"--check", kDate});
        EXPECT_EQ(check.status.describe(), "exit 0") << check.out << check.err;
        EXPECT_NE(check.out.find("ok    TLS: TLSv1.2, certificate CN=server, issued by "
                                 "CN=DataUpload Test CA, expires " +
                                 expiryOf(testPki() + "/server.pem")),
                  std::string::npos)
            << check.out;
        expectWholeUploadToTheServer(store, 0);
    }
}

TEST(WineHttps, ACertificateThatFailsIsRefusedWithItsCauseBeforeAnyRequest) {
    const struct {
        const char* certificate;  // empty: a server without TLS
        const char* host;
        const char* caFile;
        std::string cause;
    } cases[] = {
        {"wronghost", "localhost", "ca.pem",
         "The server's certificate is for another host than localhost (CERT_E_CN_NO_MATCH "
         "0x800B010F): CN=wronghost, valid "},
        // Wine's SSL policy cannot match an address: the program's own check of the IP entries.
        {"wronghost", "127.0.0.1", "ca.pem",
         "The server's certificate is for another host than 127.0.0.1 (CERT_E_CN_NO_MATCH "
         "0x800B010F): CN=wronghost, valid "},
        {"expired", "localhost", "ca.pem",
         "The server's certificate has expired or is not yet valid (CERT_E_EXPIRED 0x800B0101): "
         "CN=expired, valid 2020-01-01 to 2021-01-01."},
        {"selfsigned", "localhost", "ca.pem",
         "The server's certificate is not trusted (CERT_E_UNTRUSTEDROOT 0x800B0109): "
         "CN=selfsigned, valid "},
        // Wine's SSL policy passes a chain to an unknown issuer: the chain's own status refuses.
        {"stranger", "localhost", "ca.pem",
         "The server's certificate is not trusted (CERT_E_CHAINING 0x800B010A): CN=stranger, "
         "valid "},
        {"stranger", "127.0.0.1", "ca.pem",
         "The server's certificate is not trusted (CERT_E_CHAINING 0x800B010A): CN=stranger, "
         "valid "},
        // Without ca_file the system's store decides, and it does not know the test CA.
        {"server", "localhost", "",
         "The server's certificate is not trusted (CERT_E_CHAINING 0x800B010A): CN=server, "
         "valid "},
        {"", "localhost", "ca.pem", "The server does not offer TLS 1.2 or newer ("},
        // The certificate that failed is named, not the server's own, which is in date.
        {"oldchain", "localhost", "ca.pem",
         "An issuer of the server's certificate has expired or is not yet valid (CERT_E_EXPIRED "
         "0x800B0101): CN=old-intermediate, valid 2020-01-01 to 2021-01-01."},
        // With a DNS entry, the common name does not count: the program's own rule, not the
        // policy's.
        {"cn-ignored", "localhost", "ca.pem",
         "The server's certificate is for another host than localhost (CERT_E_CN_NO_MATCH "
         "0x800B010F): CN=localhost, valid "},
        {"server", "localhost", "missing.pem", "The CA file "},
    };
    // The program ends at the store check, the first request: one store serves every case.
    SampleStore store(StorePlace::DriveZ);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " as " + c.host);
        serveOverTls(store, c.certificate, c.host, c.caFile);
        const ProcessResult result = store.run({billId(0), kDate, "0"});
        const std::string log = store.trialLog();
        store.stopTrialServer();
        EXPECT_EQ(result.status.describe(), "exit 1");
        std::string cause = c.cause;
        if (cause == "The CA file ") {
            cause += store.windowsFolder() +
                     "\\missing.pem cannot be read: No such file or "
                     "directory.";
        }
        EXPECT_EQ(result.err.rfind(connectionErrorBox(c.host, store.trialPort()) + cause, 0), 0u)
            << result.err;
        EXPECT_EQ(log.find(".php"), std::string::npos) << "a request reached the server: " << log;
    }
}

// Where the names of `hosts` lead to 127.0.0.1 for the program: Wine started in a namespace of
// its own for a hosts file of the test's. False when the system allows no such namespace.
bool leadHostsHome(SampleStore& store, const TempDir& dir, const std::vector<std::string>& hosts) {
    auto wrapper = hostsLeadingHome(dir, hosts);
    if (!wrapper) return false;
    store.runThrough(std::move(*wrapper));
    return true;
}

// Host names by the program's own rule, as on Linux, where Windows' policy would differ: a
// wildcard only as the whole left-most label, over at least two labels.
TEST(WineHttps, HostNamesFollowTheSameRuleAsOnLinux) {
    const struct {
        const char* certificate;
        const char* host;
        std::string cause;  // empty: accepted
    } cases[] = {
        {"wildcard", "www.rel3.test", ""},
        {"wildcard-tld", "rel3.test",
         "The server's certificate is for another host than rel3.test (CERT_E_CN_NO_MATCH "
         "0x800B010F): CN=wildcard-tld, valid "},
        {"partial", "www.rel3.test",
         "The server's certificate is for another host than www.rel3.test (CERT_E_CN_NO_MATCH "
         "0x800B010F): CN=partial, valid "},
        {"cn-only", "localhost", ""},
    };
    SampleStore store(StorePlace::DriveZ);
    TempDir dir;
    if (!leadHostsHome(store, dir, {"rel3.test", "www.rel3.test"})) {
        GTEST_SKIP() << "no mount namespace for a hosts file of the test's own";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " as " + c.host);
        serveOverTls(store, c.certificate, c.host);
        // The store check with no day: it ends the run, accepted or refused.
        const ProcessResult result = store.run({"--check", kDate});
        const std::string log = store.trialLog();
        store.stopTrialServer();
        if (c.cause.empty()) {
            EXPECT_NE(result.out.find("ok    TLS: TLSv1.2, certificate CN=" +
                                      std::string(c.certificate == std::string("cn-only")
                                                      ? "localhost"
                                                      : c.certificate)),
                      std::string::npos)
                << result.out << result.err;
            continue;
        }
        EXPECT_NE(result.out.find(c.cause), std::string::npos) << result.out << result.err;
        EXPECT_EQ(log.find(".php"), std::string::npos) << "a request reached the server: " << log;
    }
}

// A server that speaks only some TLS versions, in front of the trial server, and one that
// drops the handshake. Schannel offers TLS 1.3 where the system has it: Wine 8 has not, and the
// program says so when the server speaks nothing older.
TEST(WineHttps, TheTlsVersionsOfTheServerDecideAndADroppedHandshakeIsNamed) {
    using Version = TlsFront::Version;
    const std::string pki = testPki();
    SampleStore store(StorePlace::DriveZ);
    store.startTrialServer();
    const struct {
        Version lowest, highest;
        bool closes;  // after the client's hello, with no answer
        std::string cause;
    } cases[] = {
        {Version::Tls13, Version::Tls13, false,
         "The server and this program share no TLS version (this program offers TLS 1.2; this "
         "system has no TLS 1.3): "},
        {Version::Tls10, Version::Tls10, false,
         "The server and this program share no TLS version (this program offers TLS 1.2"},
        {Version::Tls10, Version::Tls11, false,
         "The server and this program share no TLS version (this program offers TLS 1.2"},
        {Version::Tls10, Version::Tls10, true,
         "TLS handshake failed: the server closed the connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        auto front = c.closes ? std::make_unique<TlsFront>()
                              : std::make_unique<TlsFront>(pki + "/server.pem", pki + "/server.key",
                                                           c.lowest, c.highest, store.trialPort());
        fs::copy_file(pki + "/ca.pem", store.programDir() + "/ca.pem",
                      fs::copy_options::overwrite_existing);
        writeFile(store.programDir() + "/httpset.ini",
                  "[set]\r\nhost=localhost\r\nport=" + std::to_string(front->port()) +
                      "\r\nuser_name=SYSDBA\r\npassword=" + kGatewayPassword +
                      "\r\ndriver=ado\r\nscheme=https\r\nca_file=ca.pem\r\n");
        const ProcessResult result = store.run({"--check", kDate});
        if (c.lowest == Version::Tls13 && front->handshakes() > 0) {
            // A Wine with TLS 1.3: the program reaches the server.
            EXPECT_NE(result.out.find("ok    TLS: TLSv1.3"), std::string::npos) << result.out;
            continue;
        }
        EXPECT_NE(result.out.find(c.cause), std::string::npos) << result.out << result.err;
        // Wine, given TLS 1.2 and 1.3, still settles on an older version with such a server:
        // the program refuses it after the handshake, before anything is written.
        EXPECT_EQ(store.trialLog().find(".php"), std::string::npos)
            << "a request reached the server: " << store.trialLog();
    }
}

// Every wait over TLS keeps the read time-out: a server silent after the connection (the
// handshake's wait), and one that holds its reply (the reply's).
TEST(WineHttps, TheReadTimeOutHoldsOverTls) {
    SampleStore store(StorePlace::DriveZ);
    const std::vector<std::string> shortTimeOut = {"DATAUPLOAD_READ_TIMEOUT_MS=2000"};
    {
        // Connections wait in the backlog of a socket that is never accepted from.
        const int silent = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(listen(silent, 4), 0);
        ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
        const int port = ntohs(address.sin_port);
        writeFile(
            store.programDir() + "/httpset.ini",
            "[set]\r\nhost=127.0.0.1\r\nport=" + std::to_string(port) + "\r\nscheme=https\r\n");
        const ProcessResult result = store.run({billId(0), kDate, "0"}, shortTimeOut);
        close(silent);
        EXPECT_EQ(
            result.err.rfind(connectionErrorBox("127.0.0.1", port) + "TLS handshake timed out.", 0),
            0u)
            << result.err;
    }
    serveOverTls(store, "server", "localhost", "ca.pem", {"--fault", "delay:8000@query"});
    const ProcessResult result = store.run({billId(0), kDate, "0"}, shortTimeOut);
    EXPECT_EQ(
        result.err.rfind(connectionErrorBox("localhost", store.trialPort()) + "Read timed out.", 0),
        0u)
        << result.status.describe() << "\n"
        << result.err << store.trialLog();
}

// A Wine prefix of its own, for a root certificate that must not reach the other tests (Wine
// does not reliably forget one once added). Its wineserver ends with it.
class ThrowawayPrefix {
  public:
    ThrowawayPrefix() {
        const ProcessResult boot =
            runProcess(required("DU_WINE_LOADER"), {"wineboot", "--init"}, options(), 300s);
        if (!boot.status.success()) throw std::runtime_error("wineboot: " + boot.err);
    }
    ~ThrowawayPrefix() {
        runProcess("wineserver", {"-k"}, options(), 60s);
        runProcess("wineserver", {"-w"}, options(), 60s);
    }
    const std::string& path() const { return path_; }

    // Adds the certificates of `pem` (a Linux path) to the prefix's Root store.
    void addRoot(const std::string& pem) const {
        const ProcessResult added =
            runProcess(required("DU_WINE_LOADER"),
                       {required("DU_WINE_ADD_ROOT"), windowsPath("Z:", pem)}, options(), 120s);
        if (added.out != "1\n" && added.out != "1\r\n")
            throw std::runtime_error("add_root: " + added.out + added.err);
    }

  private:
    ProcessOptions options() const {
        ProcessOptions options;
        options.env = {"WINEPREFIX=" + path_, "LC_ALL=zh_TW.UTF-8"};
        return options;
    }

    TempDir dir_;
    std::string path_ = dir_.file("prefix");
};

// Without ca_file: the test CA in the Root store of the prefix stands for a CA installed in
// Windows' trust store. The host is still checked against the certificate.
TEST(WineHttps, WithoutACaFileARootOfTheSystemStoreIsTrusted) {
    ThrowawayPrefix prefix;
    prefix.addRoot(testPki() + "/ca.pem");
    SampleStore store(StorePlace::DriveZ, kReceipts, prefix.path());

    serveOverTls(store, "wronghost", "localhost", "");
    const ProcessResult refused = store.run({billId(0), kDate, "0"});
    store.stopTrialServer();
    EXPECT_EQ(refused.err.rfind(connectionErrorBox("localhost", store.trialPort()) +
                                    "The server's certificate is for another host than "
                                    "localhost (CERT_E_CN_NO_MATCH 0x800B010F): CN=wronghost",
                                0),
              0u)
        << refused.err;

    serveOverTls(store, "server", "localhost", "");
    expectWholeUploadToTheServer(store, 0);
}

// ---------------------------------------------------------------------------------------------
// The zip a head office hands to its stores (scripts/release), set up as a store does: unpacked
// into C:\DataUpload of a new Wine prefix, its checksums verified, the client library put beside
// the program, the templates filled in by hand (here by the test), then --check and a day.

// The zip that the release test left in DU_RELEASE_DIST.
std::string releaseZip() {
    std::vector<std::string> zips;
    for (const auto& entry : fs::directory_iterator(required("DU_RELEASE_DIST"))) {
        if (entry.path().extension() == ".zip") zips.push_back(entry.path());
    }
    if (zips.size() != 1) {
        throw std::runtime_error("not one zip in " + required("DU_RELEASE_DIST") + ": " +
                                 std::to_string(zips.size()));
    }
    return zips.front();
}

// What a store does in Notepad: each key's "<...>" replaced by its value, every other byte of
// the file (its Big5 comments, its CR LF) left as it was.
void fillIn(const std::string& path,
            const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = readFile(path);
    for (const auto& [key, value] : values) {
        const auto at = text.find("\r\n" + key + "=<");
        if (at == std::string::npos) {
            throw std::runtime_error(path + " has no placeholder for " + key);
        }
        const auto end = text.find("\r\n", at + 2);
        text.replace(at + 2, end - at - 2, key + "=" + value);
    }
    writeFile(path, text);
}

TEST(WineRelease, TheUnpackedZipFilledInAsAStoreDoesChecksAndUploadsAVerifiedDay) {
    ThrowawayPrefix prefix;
    const std::string folder = prefix.path() + "/drive_c/DataUpload";
    const ProcessResult unpacked = runProcess("unzip", {"-q", releaseZip(), "-d", folder}, {}, 60s);
    ASSERT_TRUE(unpacked.status.success()) << unpacked.err;
    ProcessOptions inFolder;
    inFolder.workingDir = folder;
    const ProcessResult sums = runProcess("sha256sum", {"-c", "SHA256SUMS"}, inFolder, 60s);
    EXPECT_TRUE(sums.status.success()) << sums.out << sums.err;
    const std::string exe = folder + "/DataUpload.exe";
    EXPECT_TRUE(readFile(exe) == readFile(required("DU_STORES_EXE")))
        << "the zip holds another exe than the stores' build";
    // Where the kernel runs no 32-bit program, its 64-bit twin from the same sources runs.
    if (!fs::equivalent(required("DU_WINE_EXE"), required("DU_STORES_EXE"))) {
        fs::copy_file(required("DU_WINE_EXE"), exe, fs::copy_options::overwrite_existing);
    }
    fs::copy_file(required("DU_WINE_CLIENT"), folder + "/gds32.dll");

    SampleStore store(StorePlace::DriveC, kReceipts, prefix.path(), "DataUpload");
    store.startTrialServer();
    const ProcessResult unfilled = store.run({"--check", kDate});
    EXPECT_EQ(unfilled.status.describe(), "exit 1") << unfilled.out << unfilled.err;
    const struct {
        const char* file;
        const char* section;
        std::vector<const char*> keys;
    } placeholders[] = {
        {"httpset.ini",
         "set",
         {"host", "port", "user_name", "password", "driver", "scheme", "ca_file", "on_failure"}},
        {"Quorvel.ini", "privite", {"stockid"}},
        {"dbxconnections.ini", "Lindam", {"Database", "User_Name", "Password"}},
    };
    for (const auto& file : placeholders) {
        for (const char* key : file.keys) {
            EXPECT_NE(unfilled.out.find(std::string("FAIL  ") + file.file + ": \"" + key +
                                        "\" in [" + file.section + "] is not filled in"),
                      std::string::npos)
                << key << "\n"
                << unfilled.out;
        }
    }
    // Nothing tried with a placeholder: no database opened, no server asked.
    EXPECT_EQ(unfilled.out.find("database: "), std::string::npos) << unfilled.out;
    EXPECT_EQ(unfilled.out.find("server http"), std::string::npos) << unfilled.out;
    EXPECT_EQ(store.trialLog().find(".php"), std::string::npos) << store.trialLog();

    fillIn(folder + "/httpset.ini", {{"host", "127.0.0.1"},
                                     {"port", std::to_string(store.trialPort())},
                                     {"user_name", "SYSDBA"},
                                     {"password", kGatewayPassword},
                                     {"driver", "ado"},
                                     {"scheme", "http"},
                                     {"ca_file", ""},
                                     {"on_failure", "wait"}});
    fillIn(folder + "/Quorvel.ini", {{"stockid", "S017"}});
    fillIn(folder + "/dbxconnections.ini",
           {{"Database", store.storeName()}, {"User_Name", "SYSDBA"}, {"Password", kDbPassword}});
    const ProcessResult check = store.run({"--check", kDate});
    EXPECT_EQ(check.status.describe(), "exit 0") << check.out << check.err;
    EXPECT_NE(check.out.find("ok    rows of '" + kDate + "': POS_MASTER "), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("verdict: the program can upload"), std::string::npos) << check.out;
    expectWholeUploadToTheServer(store, 0);
}

// A server that paces the store under Wine: the receipts' script answered 503 with
// Retry-After once. The exe asks nothing more before the time the server asked for, says in
// Big5 that the server is busy, resumes without sending again what the server holds, and the
// day and the bills arrive whole.
TEST(WineUpload, AServerThatPacesTheStoreIsObeyedAndTheRetryResumes) {
    const std::string logPath = required("WINEPREFIX") + "/drive_c/DataUpload.log";
    fs::remove(logPath);
    SampleStore store(StorePlace::DriveZ);
    store.startTrialServer();
    PacingProxy proxy(store.trialPort(), "2", refuseScriptOnce(2));
    writeFile(store.programDir() + "/httpset.ini",
              "[set]\r\nhost=127.0.0.1\r\nport=" + std::to_string(proxy.port()) +
                  "\r\nuser_name=SYSDBA\r\npassword=" + kGatewayPassword +
                  "\r\ndriver=ado\r\non_failure=retry\r\n");
    const ProcessResult run = store.run({billId(0), kDate, "0"});
    EXPECT_EQ(run.status.describe(), "exit 0") << run.err << store.trialLog();

    const auto arrivals = proxy.arrivals();
    const auto refused =
        std::find_if(arrivals.begin(), arrivals.end(), [](const auto& a) { return a.refused; });
    ASSERT_NE(refused, arrivals.end());
    ASSERT_NE(refused + 1, arrivals.end());
    EXPECT_GE((refused + 1)->at - refused->at, 2s) << "a lower bound only";
    EXPECT_EQ(scriptsOf(arrivals, "POS_MASTER"), 2u) << "the refused one, and once again";
    EXPECT_EQ(scriptsOf(arrivals, "SAL_MASTER"), 1u) << "the bills went once";
    // "下次嘗試 " and "伺服器忙碌中" in Big5.
    const std::string nextAttempt = "\xA4\x55\xA6\xB8\xB9\xC1\xB8\xD5 ";
    const std::string busy = "\xA6\xF8\xAA\x41\xBE\xB9\xA6\xA3\xB8\x4C\xA4\xA4";
    EXPECT_EQ(run.err.rfind(nextAttempt, 0), 0u) << run.err;
    const std::string log = readFile(logPath);
    EXPECT_NE(log.find("retry: " + busy +
                       " / the server is busy: HTTP 503, Retry-After: 2; next attempt in 2."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("retry: failure"), std::string::npos) << log;
    store.stopTrialServer();
    const ProcessResult report = store.report(0);
    EXPECT_TRUE(report.status.success()) << report.out << report.err;
}

// catch_up_days with the stores' exe: the sample's day before, which never reached the server, is
// brought there whole after the day and recorded in C:\verified_days.txt; a second run leaves it
// as the head office corrected it.
TEST(WineUpload, CatchUpDaysBringTheDayBeforeThatNeverArrivedWholeAndNotAgain) {
    const std::string known = required("WINEPREFIX") + "/drive_c/verified_days.txt";
    fs::remove(known);  // an earlier run's record of the sample's dates
    const std::string dayBefore = "2025/06/13";
    SampleStore store(StorePlace::DriveZ);
    store.startTrialServer();
    store.writeHttpSettings("127.0.0.1", "catch_up_days=2\r\n");
    const ProcessResult run = store.run({billId(0), kDate, "0"});
    EXPECT_EQ(run.status.describe(), "exit 0") << run.err << store.trialLog();
    EXPECT_EQ(run.err, "");
    store.stopTrialServer();

    const auto report = [&](const std::string& date) {
        ProcessOptions options;
        return runProcess(binPath("sample_store"),
                          {"report", "--store", store.storeFile(), "--server", store.serverFile(),
                           "--date", date, "--sale-type", "0", "--password", kDbPassword},
                          options, 120s);
    };
    // The day before arrived whole, the bills too, and the day before it has no sales.
    const ProcessResult before = report(dayBefore);
    EXPECT_TRUE(before.status.success()) << before.out << before.err;
    // The day's own report also finds the day before on the server, which it was not asked
    // for: only its own lines are read.
    const ProcessResult day = report(kDate);
    const std::string own = day.out.substr(0, day.out.find("The day before"));
    std::size_t identical = 0;
    for (auto at = own.find("identical"); at != std::string::npos;
         at = own.find("identical", at + 1))
        ++identical;
    EXPECT_EQ(identical, 6u) << day.out;
    EXPECT_NE(own.find("the counts match."), std::string::npos) << day.out;
    EXPECT_EQ(readFile(known),
              "S017\t02\t2025/06/12\r\nS017\t02\t" + dayBefore + "\r\nS017\t02\t" + kDate + "\r\n");

    openDatabase(store.serverFile())
        ->execute("update POS_MASTER set CUST_NAME = 'corrected' where SAL_DATE = '" + dayBefore +
                  "'");
    store.startTrialServer();
    store.writeHttpSettings("127.0.0.1", "catch_up_days=2\r\n");
    const ProcessResult again = store.run({billId(0), kDate, "0"});
    EXPECT_EQ(again.status.describe(), "exit 0") << again.err << store.trialLog();
    store.stopTrialServer();
    EXPECT_EQ(
        rows(store.serverFile(),
             "select distinct CUST_NAME from POS_MASTER where SAL_DATE = '" + dayBefore + "'"),
        std::vector<std::string>{"corrected"});
    fs::remove(known);
}

}  // namespace
}  // namespace du::test

// The stores' exe against scripts changed by name while they travel, and beside a second copy
// of itself: what goes is what it built.
#include "tests/support/throttling_proxy.h"

namespace du::test {
namespace {

// httpset.ini of `store` naming a slow uplink in front of its trial server.
void sendThrough(SampleStore& store, const ThrottlingProxy& uplink) {
    writeFile(store.programDir() + "/httpset.ini",
              "[set]\r\nhost=127.0.0.1\r\nport=" + std::to_string(uplink.port()) +
                  "\r\nuser_name=SYSDBA\r\npassword=" + kGatewayPassword + "\r\ndriver=ado\r\n");
}

// C:\possql.txt rewritten in place, or replaced by a changed copy renamed over it, while the
// receipts' script travels: the program reads back a private twin of what it wrote, so the
// day arrives as the store holds it and the run ends verified.
TEST(WineUpload, AScriptFileChangedWhileItTravelsChangesNothingThatIsSent) {
    const std::string possql = required("WINEPREFIX") + "/drive_c/possql.txt";
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "rewritten in place" : "a changed copy renamed over it");
        SampleStore store(StorePlace::DriveZ, 20000);
        store.startTrialServer();
        ThrottlingProxy uplink(store.trialPort(), 4 << 20);
        sendThrough(store, uplink);
        auto program = store.start({billId(0), kDate, "0"}, true);
        // The bills' script goes first, the receipts' second.
        ASSERT_TRUE(uplink.waitUntilPassed("sql_scripts.php", 2, 256 << 10, 120s))
            << program->stderrText();
        std::string changed = readFile(possql);
        const std::size_t last = changed.rfind("'" + kDate + "'");
        ASSERT_NE(last, std::string::npos);
        changed.replace(last + 1, kDate.size(), "2025/06/15");
        if (inPlace) {
            std::FILE* file = std::fopen(possql.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            std::fwrite(changed.data(), 1, changed.size(), file);
            std::fclose(file);
        } else {
            writeFile(possql + ".copy", changed);
            fs::rename(possql + ".copy", possql);
        }
        const auto status = program->wait(180s);
        ASSERT_TRUE(status.has_value()) << program->stderrText();
        EXPECT_EQ(status->describe(), "exit 0") << program->stderrText() << store.trialLog();
        EXPECT_EQ(program->stderrText(), "");
        store.stopTrialServer();
        const ProcessResult report = store.report(0);
        EXPECT_TRUE(report.status.success()) << report.out << report.err;
    }
}

// Two program folders of one PC started together, days of different sizes, both writing
// C:\possql.txt: each sends its own script (its server holds its own day, value by value) and
// neither is stopped by the other's diagnostic file.
TEST(WineUpload, TwoProgramFoldersStartedTogetherEachSendTheirOwnDay) {
    SampleStore first(StorePlace::DriveZ, 20000);
    SampleStore second(StorePlace::DriveZ, 12000);
    first.startTrialServer();
    second.startTrialServer();
    ThrottlingProxy firstUplink(first.trialPort(), 4 << 20);
    ThrottlingProxy secondUplink(second.trialPort(), 4 << 20);
    sendThrough(first, firstUplink);
    sendThrough(second, secondUplink);
    auto firstRun = first.start({billId(0), kDate, "0"}, true);
    auto secondRun = second.start({billId(0), kDate, "0"}, true);
    for (auto* run : {&firstRun, &secondRun}) {
        const auto status = (*run)->wait(180s);
        ASSERT_TRUE(status.has_value()) << (*run)->stderrText();
        EXPECT_EQ(status->describe(), "exit 0") << (*run)->stderrText();
        EXPECT_EQ((*run)->stderrText(), "");
    }
    first.stopTrialServer();
    second.stopTrialServer();
    for (SampleStore* store : {&first, &second}) {
        const ProcessResult report = store->report(0);
        EXPECT_TRUE(report.status.success()) << report.out << report.err;
    }
}

}  // namespace
}  // namespace du::test
