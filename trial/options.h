// The trial server's command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "trial/endpoints.h"
#include "trial/faults.h"
#include "trial/script_run.h"

namespace trial {

inline constexpr unsigned kDefaultMaxScripts = 16;

struct Options {
    int port = 0;
    std::string driver = "ado";
    Settings settings;
    unsigned workers = 0;
    int idleCloseMs = 10000;
    // Seconds: a connection's request head (TLS handshake included) must be complete within
    // headTimeout, and no read of it or of its body may wait longer than readTimeout.
    int headTimeout = 20;
    int readTimeout = 30;
    // A body must come at this average rate, counted from bodyGrace seconds after its head: a
    // client that trickles its body must not hold a worker while the stores wait.
    unsigned minBodyRateKb = 1;
    int bodyGrace = 5;
    // Scripts read or run at once; 0: 16, or half the workers when fewer. A Firebird server
    // runs the most statements a second with few scripts side by side: a night of 400 stores
    // ended in 91 s with 16 against 117 s with 60 (docs/sizing.md).
    unsigned maxScripts = 0;
    // Seconds after a store's script was committed during which its next one is let in before
    // new stores; 0: never. Off by default: in a night of 50 stores at 4 places the stores took
    // twice as long with it (10 s) as without, the refused ones told to wait longer.
    int begunHold = 0;
    // Scripts past --max-scripts that wait for a place, their bodies unread, and for how many
    // seconds at most (far below a store's read time-out, 300 s); past either a script is sent
    // home. scriptLine 0 (the default): the workers not running scripts, less an eighth of all
    // workers kept for queries. With 512 workers (a line of 432) a night of 400 stores sent none
    // home and ended in 65 s, against 76 s without a line (docs/sizing.md).
    unsigned scriptLine = 0;
    int lineWait = 60;
    BatchLimits batch;
    // MB: one post's body (a day of a million receipts is a script of about 780 MB), and the
    // form fields of all posts held at once.
    std::size_t maxBodyMb = 1024;
    std::size_t bodyMemoryMb = 2048;
    std::size_t maxBodyBytes() const { return maxBodyMb << 20; }
    std::size_t bodyMemoryBytes() const { return bodyMemoryMb << 20; }
    std::vector<Fault> faults;
    std::string certFile;  // both given: HTTPS
    std::string keyFile;
};

// The options given; a wrong or missing one (or --help) ends the program with the library's
// message and exit status.
Options parseOptions(int argc, char** argv);

}  // namespace trial
