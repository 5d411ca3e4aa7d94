#include "trial/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace trial {

namespace {

// Requests mostly wait: on the database's disk, on a store's turn, on a slow client. A chain's
// closing brings many stores at once, and a worker costs little while it waits.
unsigned defaultWorkers() { return std::max(64u, 8 * std::thread::hardware_concurrency()); }

}  // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    options.settings.database.clientLibrary = platform::fb::defaultClientLibrary();
    options.settings.database.user = "SYSDBA";
    options.settings.database.password = "masterkey";
    CLI::App app{
        "Imitates the central server's query and script endpoints on a Firebird database."};
    app.add_option("--port", options.port, "TCP port on 127.0.0.1; 0 picks a free one")
        ->check(CLI::Range(0, 65535));
    app.add_option("--database", options.settings.database.database,
                   "database: a file path (embedded engine) or host:path")
        ->required();
    app.add_option("--user", options.settings.user, "user name the clients must send")->required();
    app.add_option("--password", options.settings.password, "password the clients must send")
        ->required();
    app.add_option("--driver", options.driver, "driver directory of the URLs, /Vumo/<driver>/")
        ->capture_default_str();
    app.add_option("--client-library", options.settings.database.clientLibrary,
                   "Firebird client library")
        ->capture_default_str();
    app.add_option("--db-user", options.settings.database.user, "database user")
        ->capture_default_str();
    app.add_option("--db-password", options.settings.database.password,
                   "database password (default masterkey; the embedded engine ignores it)");
    options.workers = defaultWorkers();
    app.add_option("--workers", options.workers, "requests served at once")
        ->check(CLI::Range(1u, 1024u))
        ->capture_default_str();
    app.add_option("--head-timeout", options.headTimeout,
                   "seconds a connection may take to send a request's head (TLS handshake, "
                   "request line and headers); then it is closed")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--read-timeout", options.readTimeout,
                   "seconds a request's head or body may stall (no byte arrives) before the "
                   "connection is closed")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--min-body-rate", options.minBodyRateKb,
                   "KB/s: the least average rate of a request's body, counted from "
                   "--body-grace seconds after its head; a slower one's connection is closed. "
                   "0: no bound")
        ->check(CLI::Range(0u, 1u << 20))
        ->capture_default_str();
    app.add_option("--body-grace", options.bodyGrace,
                   "seconds of a body before --min-body-rate is asked of it")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
    app.add_option(
           "--max-scripts", options.maxScripts,
           "scripts read or run at once (default: 16, or half the workers when fewer); one more "
           "waits in the line (--script-line), and past it is answered 503 with Retry-After "
           "before its body is read. Queries are not limited")
        ->check(CLI::Range(1u, 1024u));
    app.add_option("--begun-hold", options.begunHold,
                   "seconds after a store's script was committed during which its next script "
                   "is let in before new stores, past --max-scripts by up to half of it; 0: "
                   "never")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
    app.add_option(
           "--script-line", options.scriptLine,
           "scripts past --max-scripts that wait for a place, first come first served, "
           "their bodies unread (default: the workers not running scripts, less an eighth of all "
           "workers kept for queries)")
        ->check(CLI::Range(0u, 1024u));
    app.add_option("--line-wait", options.lineWait,
                   "seconds a script waits in that line at most; then, or when the line is "
                   "full, it is answered 503 with Retry-After. 0: none waits")
        ->check(CLI::Range(0, 60))
        ->capture_default_str();
    app.add_option("--batch", options.batch.statements,
                   "statements run together in one EXECUTE BLOCK (at most 255); 1: each alone")
        ->check(CLI::Range(std::size_t(1), std::size_t(255)))
        ->capture_default_str();
    app.add_option("--max-body", options.maxBodyMb,
                   "MB: the largest post body taken; a larger one is answered 413 unread")
        ->check(CLI::Range(std::size_t(1), std::size_t(1) << 20))
        ->capture_default_str();
    app.add_option("--body-memory", options.bodyMemoryMb,
                   "MB: the form fields of all posts held at once; a post that would pass it "
                   "is answered 503")
        ->check(CLI::Range(std::size_t(1), std::size_t(1) << 20))
        ->capture_default_str();
    app.add_option("--idle-close", options.idleCloseMs,
                   "ms an unused database attachment stays open; 0: closed as soon as no "
                   "request uses it (the embedded engine lets no other program open the "
                   "database while one is open)")
        ->check(CLI::Range(0, 86400000))
        ->capture_default_str();
    auto* cert = app.add_option("--cert", options.certFile,
                                "serve HTTPS with this certificate (PEM, with its chain)");
    auto* key = app.add_option("--key", options.keyFile, "the certificate's private key (PEM)");
    cert->needs(key);
    key->needs(cert);
    std::vector<std::string> faults;
    app.add_option("--fault", faults,
                   "a fault to commit, KIND[:VALUE][@query|@script[#N]]: delay:MS (before a "
                   "script's commit), delay-reply:MS (after it), status:CODE, drop-after-commit; "
                   "#N: only the Nth request of the endpoint");
    try {
        app.parse(argc, argv);
        for (const std::string& spec : faults) {
            try {
                options.faults.push_back(parseFault(spec));
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError("--fault " + spec, e.what());
            }
        }
        if (options.maxScripts == 0)
            options.maxScripts = std::clamp(options.workers / 2, 1u, kDefaultMaxScripts);
        if (options.maxScripts > options.workers)
            throw CLI::ValidationError("--max-scripts", "more than the --workers");
        // An eighth of the workers (at least 8) are kept for queries.
        if (options.scriptLine == 0)
            options.scriptLine =
                options.workers - options.maxScripts -
                std::min(options.workers - options.maxScripts, std::max(options.workers / 8, 8u));
        if (options.maxScripts + options.scriptLine >= options.workers)
            throw CLI::ValidationError("--script-line",
                                       "with --max-scripts, leaves no worker for queries");
    } catch (const CLI::ParseError& e) {
        std::exit(app.exit(e));
    }
    return options;
}

}  // namespace trial
