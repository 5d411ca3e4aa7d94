// A Firebird server of a test's own on 127.0.0.1: its root (configuration, security database,
// lock folder) made by scripts/firebird-server.sh in a temporary folder, on a free port. Where
// a database must be shared by several processes at once, as several program folders or a
// store's tills share one, they reach it through such a server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace du::test {

// The server's SYSDBA password.
inline constexpr const char* kLoopbackDbPassword = "masterkey";

class LoopbackFirebird {
  public:
    // Makes the root; the server program is DU_FB_SERVER, else /usr/sbin/firebird.
    LoopbackFirebird();
    ~LoopbackFirebird();
    LoopbackFirebird(const LoopbackFirebird&) = delete;
    LoopbackFirebird& operator=(const LoopbackFirebird&) = delete;

    // What every process opening the server's databases must see (embedded ones included).
    std::vector<std::string> env() const;
    // Starts the server and waits until it listens.
    void start();
    // Ends it as a crash would: clients lose their attachments.
    void kill();
    int port() const { return port_; }
    // How a client names `file` on this server.
    std::string databaseName(const std::string& file) const;

  private:
    std::string root() const { return dir_.file("firebird"); }

    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<Process> server_;
};

}  // namespace du::test
