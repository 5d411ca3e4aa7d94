/*
 * Lays out the program folder, the databases and the logs in one temporary folder and drives the
 * processes that work on them. The settings files carry the current ports and database names to
 * the program, so startServer() and serveStoreDatabase() rewrite the one they affect. Statements
 * of the test go to localDb_ or serverDb_, and localDb_ changes from a file path to a server's
 * name once the store's database is served.
 */
#include "tests/support/store_fixture.h"

#include <filesystem>
#include <stdexcept>

#include "common/row_set.h"
#include "tests/support/firebird_fixture.h"

namespace du::test {

namespace fs = std::filesystem;

// The order matters: the copy needs its folder to exist, the insert needs the server's database,
// and the connection profile contains localDb_. The gateway settings are not written here, because
// the port is known only after startServer().
StoreFixture::StoreFixture() : programDir_(dir_.file("program")), diagDir_(dir_.file("diag")) {
    fs::create_directories(programDir_);
    fs::create_directories(diagDir_);
    fs::copy_file(binPath("DataUpload"), programDir_ + "/DataUpload");
    localDb_ = createDatabase(dir_.path(), sampleSchema(), "store.fdb");
    serverDb_ = createDatabase(dir_.path(), sampleSchema(), "server.fdb");
    execServer(
        "insert into STOCK_ITEM (STOCK_ID, STOCK_NAME, UPLOAD_YN) values ('S001', "
        "'Main street', 'Y')");
    writeStoreSettings("S001");
    writeConnectionProfile();
}

// Gives the trial server SIGTERM and time to end; the destructor of Process alone would kill it at
// once.
StoreFixture::~StoreFixture() { stopServer(); }

void StoreFixture::writeGatewaySettings(int port, const std::string& password,
                                        const std::string& extraLines) {
    writeFile(programDir_ + "/httpset.ini",
              "[set]\r\nhost=127.0.0.1\r\nport=" + std::to_string(port) + "\r\nuser_name=" +
                  kGatewayUser + "\r\npassword=" + password + "\r\ndriver=ado\r\n" + extraLines);
}

// Without a stockId the file is removed, and removing one that is not there is no error.
void StoreFixture::writeStoreSettings(const std::optional<std::string>& stockId) {
    const std::string path = programDir_ + "/Quorvel.ini";
    if (stockId) {
        writeFile(path, "[privite]\r\nstockid=" + *stockId + "\r\n");
    } else {
        fs::remove(path);
    }
}

// Writes the value localDb_ has now, so it has to be called again whenever localDb_ changes.
void StoreFixture::writeConnectionProfile(const std::string& extraLines) {
    writeFile(programDir_ + "/dbxconnections.ini",
              "[Lindam]\r\nDriverName=Interbase\r\nDatabase=" + localDb_ +
                  "\r\nRoleName=RoleName\r\nUser_Name=SYSDBA\r\nPassword=masterkey\r\n"
                  "SQLDialect=3\r\nWaitOnLocks=True\r\nVendorLib=" +
                  kTestClientLibrary + "\r\n" + extraLines);
}

// The new process starts before the assignment destroys an earlier one, so a restart on the same
// port needs stopServer() or killServer() first.
void StoreFixture::startServer(const std::vector<std::string>& extraArgs, int port) {
    ProcessOptions options;
    options.outputDir = dir_.path();
    std::vector<std::string> args{
        "--port",           std::to_string(port), "--database",   serverDb_,
        "--user",           kGatewayUser,         "--password",   kGatewayPassword,
        "--client-library", kTestClientLibrary,   "--idle-close", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    server_ = std::make_unique<Process>(binPath("trial_server"), args, options);
    // With port 0 the number is known only from the server's first output line. Waiting for that
    // line also keeps the test from going on before the server has reported its port.
    port_ = std::stoi(server_->firstStdoutLine(std::chrono::seconds(30)));
    // This puts back the default password and drops extra lines, so a test that wants other
    // gateway settings writes them after startServer().
    writeGatewaySettings(port_);
}

void StoreFixture::stopServer() {
    // The Process object is kept after the stop, so serverLog() and serverRequests() can still
    // read its output.
    if (server_) server_->stop();
}

void StoreFixture::killServer() {
    if (!server_) return;
    server_->kill();
    // SIGKILL only starts the end; the wait, of up to ten seconds, lets the process be gone before
    // a test restarts it.
    server_->wait(std::chrono::seconds(10));
}

std::string StoreFixture::serverLog() const { return server_ ? server_->stderrText() : ""; }

int StoreFixture::serverRequests(const std::string& endpoint) const {
    // The trial server logs each answered request as "<endpoint>: <outcome>" on a line.
    const std::string log = "\n" + serverLog();
    // The line break in front ties the match to the start of a line, and the one added to the log
    // lets its first line count too. For "index.php: a\nindex.php: b\n" the count is 2; the same
    // name later in a line is not counted.
    const std::string key = "\n" + endpoint + ": ";
    int count = 0;
    for (std::size_t pos = log.find(key); pos != std::string::npos; pos = log.find(key, pos + 1)) {
        ++count;
    }
    return count;
}

ProcessOptions StoreFixture::programOptions(const std::vector<std::string>& env) const {
    ProcessOptions options;
    options.env = {"DATAUPLOAD_HEADLESS=1", "DATAUPLOAD_DIAG_DIR=" + diagDir_,
                   "DATAUPLOAD_FIRST_TICK_MS=20", "DATAUPLOAD_TICK_MS=50", "LC_ALL=C.UTF-8"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.workingDir = dir_.path();  // never the program's folder: it must find its files
    return options;
}

// Call it once: localDb_ is both the path handed in and the name that replaces it. Program folders
// copied earlier keep their old connection profile.
void StoreFixture::serveStoreDatabase() {
    storeServer_ = std::make_unique<LoopbackFirebird>();
    storeServer_->start();
    localDb_ = storeServer_->databaseName(localDb_);
    writeConnectionProfile();
}

void StoreFixture::killStoreDatabaseServer() {
    if (storeServer_) storeServer_->kill();
}

// The same server object starts again and no settings are rewritten, so programs go on with the
// database name they already have.
void StoreFixture::restartStoreDatabaseServer() {
    if (storeServer_) storeServer_->start();
}

// The copy includes the program itself, so the returned folder can be given to run() or start().
// The name must be new, as copying onto existing files throws.
std::string StoreFixture::copyProgramFolder(const std::string& name) {
    const std::string folder = dir_.file(name);
    fs::copy(programDir_, folder, fs::copy_options::recursive);
    return folder;
}

ProcessResult StoreFixture::run(const std::vector<std::string>& args,
                                const std::vector<std::string>& env,
                                std::chrono::milliseconds timeout, const std::string& folder) {
    return runProcess((folder.empty() ? programDir_ : folder) + "/DataUpload", args,
                      programOptions(env), timeout);
}

std::unique_ptr<Process> StoreFixture::start(const std::vector<std::string>& args,
                                             const std::vector<std::string>& env,
                                             const std::string& folder) {
    return std::make_unique<Process>((folder.empty() ? programDir_ : folder) + "/DataUpload", args,
                                     programOptions(env));
}

// A row of 1, null and x becomes "1|<null>|x"; a query without rows gives an empty vector.
std::vector<std::string> rowsAsText(platform::fb::Connection& db, const std::string& sql) {
    RowSet rows;
    db.query(sql, rows);
    std::vector<std::string> out;
    for (rows.first(); !rows.eof(); rows.next()) {
        std::string line;
        for (std::size_t i = 0; i < rows.fieldCount(); ++i) {
            if (i > 0) line += "|";
            const FieldRef field = rows.field(i);
            line += field.isNull() ? "<null>" : field.asString();
        }
        out.push_back(line);
    }
    return out;
}

// Each of these calls opens the database for itself and keeps the handle only until its statement
// ends, so the test does not hold the database between calls.
void StoreFixture::execLocal(const std::string& sql) { openDatabase(localDb_)->execute(sql); }
void StoreFixture::execServer(const std::string& sql) { openDatabase(serverDb_)->execute(sql); }

std::vector<std::string> StoreFixture::localRows(const std::string& sql) {
    return rowsAsText(*openDatabase(localDb_), sql);
}
std::vector<std::string> StoreFixture::serverRows(const std::string& sql) {
    return rowsAsText(*openDatabase(serverDb_), sql);
}

std::optional<std::string> StoreFixture::diagFile(const std::string& name) const {
    const std::string path = diagDir_ + "/" + name;
    // Keeps a file that was never written (nothing) apart from one written empty (an empty
    // string).
    if (!fileExists(path)) return std::nullopt;
    return readFile(path);
}

}  // namespace du::test
