// A store and its central server for end-to-end tests: a program folder with a copy of the
// built DataUpload and its three settings files, the store's embedded database, the trial
// server on a free loopback port with its own database, and a folder for the diagnostic files.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firebird/connection.h"
#include "tests/support/loopback_firebird.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace du::test {

inline constexpr const char* kGatewayUser = "SYSDBA";
inline constexpr const char* kGatewayPassword = "trial-pass";

class StoreFixture {
  public:
    // Both databases from the sample schema; the server knows store "S001" (UPLOAD_YN "Y").
    StoreFixture();
    ~StoreFixture();

    const std::string& programDir() const { return programDir_; }
    const std::string& diagDir() const { return diagDir_; }
    const std::string& localDbPath() const { return localDb_; }
    const std::string& serverDbPath() const { return serverDb_; }

    // "httpset.ini" (with `extraLines` at the end of [set]), "Quorvel.ini" ([privite] stockid, or
    // no file), "dbxconnections.ini".
    void writeGatewaySettings(int port, const std::string& password = kGatewayPassword,
                              const std::string& extraLines = "");
    void writeStoreSettings(const std::optional<std::string>& stockId);
    void writeConnectionProfile(const std::string& extraLines = "");

    // The trial server on a free port (or `port`), with `extraArgs` (e.g. "--fault", ...); the
    // gateway settings then point at it. It lets go of its database between requests, so that
    // the test can read it.
    void startServer(const std::vector<std::string>& extraArgs = {}, int port = 0);
    // Ends it at once, as a crash would.
    void killServer();
    void stopServer();
    int serverPort() const { return port_; }
    // What the trial server logged: one line per request.
    std::string serverLog() const;
    // How many requests reached an endpoint ("index.php" or "sql_scripts.php").
    int serverRequests(const std::string& endpoint) const;

    // Puts the store's database behind a Firebird server on loopback, as at a store whose
    // program folders share one database: the programs, and every later statement of the
    // test, reach it through the server.
    void serveStoreDatabase();
    // Ends that server at once, as a store's server that crashed or lost its network; and
    // starts it again.
    void killStoreDatabaseServer();
    void restartStoreDatabaseServer();
    // Another program folder, a copy of the first with its settings files as they are now.
    std::string copyProgramFolder(const std::string& name);

    // Runs the program headless to its end (or kills it after `timeout` and fails); from
    // `folder` when given, else from the first program folder.
    ProcessResult run(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(60),
                      const std::string& folder = "");
    // Starts it headless and leaves it running.
    std::unique_ptr<Process> start(const std::vector<std::string>& args,
                                   const std::vector<std::string>& env = {},
                                   const std::string& folder = "");
    ProcessOptions programOptions(const std::vector<std::string>& env) const;

    // Statements on a database while neither program holds it.
    void execLocal(const std::string& sql);
    void execServer(const std::string& sql);
    // Every row of a query, each value as text ("<null>" for a null), fields joined by "|".
    std::vector<std::string> localRows(const std::string& sql);
    std::vector<std::string> serverRows(const std::string& sql);

    // A diagnostic file's bytes, or nothing when it was not written.
    std::optional<std::string> diagFile(const std::string& name) const;

  private:
    TempDir dir_;
    std::string programDir_;
    std::string diagDir_;
    std::string localDb_;
    std::string serverDb_;
    std::unique_ptr<Process> server_;
    int port_ = 0;
    std::unique_ptr<LoopbackFirebird> storeServer_;
};

std::vector<std::string> rowsAsText(platform::fb::Connection& db, const std::string& sql);

}  // namespace du::test
