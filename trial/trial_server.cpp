// The trial server: the central server's query and script endpoints on a loopback port, run on
// a Firebird database, for tests, demos and benchmarks. Prints the port it listens on as its
// first line, logs one line per request to standard error, and ends on SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "trial/endpoints.h"
#include "trial/form.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
// Scripts of a day's sales run to many megabytes.
constexpr std::size_t kMaxPayload = std::size_t(1) << 30;

struct Options {
    int port = 0;
    std::string driver = "ado";
    trial::Settings settings;
};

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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::exit(app.exit(e));
    }
    return options;
}

std::mutex logMutex;

void logLine(const std::string& line) {
    const std::lock_guard lock(logMutex);
    std::cerr << line << std::endl;
}

using trial::readForm;

const char* statusText(int status) {
    static const std::map<int, const char*> texts = {{400, "Bad Request"},
                                                     {404, "Not Found"},
                                                     {405, "Method Not Allowed"},
                                                     {413, "Payload Too Large"},
                                                     {500, "Internal Server Error"}};
    const auto found = texts.find(status);
    return found == texts.end() ? "Error" : found->second;
}

using Endpoint = trial::Reply (*)(const trial::Settings&, const trial::Form&);

// Blocks SIGTERM and SIGINT in every thread (so create it before any thread), and stops the
// server from a thread of its own when one arrives.
class StopOnSignal {
  public:
    StopOnSignal() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }

    void watch(httplib::Server& server) {
        waiter_ = std::thread([this, &server] {
            int received = 0;
            sigwait(&signals_, &received);
            if (leaving_) return;
            logLine(std::string("stopping on ") + strsignal(received));
            server.stop();
        });
    }

    ~StopOnSignal() { join(); }

    // Before the server goes. When the server ended by itself, the waiter still waits: wake
    // it to join it.
    void join() {
        if (!waiter_.joinable()) return;
        leaving_ = true;
        pthread_kill(waiter_.native_handle(), SIGTERM);
        waiter_.join();
    }

  private:
    sigset_t signals_;
    std::atomic<bool> leaving_{false};
    std::thread waiter_;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    StopOnSignal stopper;

    const std::string prefix = "/Vumo/" + options.driver + "/";
    const std::map<std::string, std::pair<const char*, Endpoint>> endpoints = {
        {prefix + "index.php", {"index.php", &trial::answerQuery}},
        {prefix + "sql_scripts.php", {"sql_scripts.php", &trial::answerScript}},
    };

    httplib::Server server;
    // The library's default also shares the port with other listeners (SO_REUSEPORT): a port
    // in use must fail instead.
    server.set_socket_options([](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_payload_max_length(kMaxPayload);
    server.set_read_timeout(std::chrono::seconds(60));
    server.Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
        const auto endpoint = endpoints.find(request.path);
        if (endpoint == endpoints.end()) {
            response.status = 404;  // answered and logged by the error handler
            return;
        }
        const auto& [name, answer] = endpoint->second;
        const trial::Reply reply = answer(options.settings, readForm(request));
        response.set_content(reply.body, "text/html");
        logLine(std::string(name) + ": " + reply.outcome);
    });
    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        if (response.body.empty()) {
            response.set_content(
                std::to_string(response.status) + " " + statusText(response.status), "text/html");
        }
        logLine(request.method + " " + request.path + ": " + std::to_string(response.status));
    });

    const int port = options.port == 0
                         ? server.bind_to_any_port(kHost)
                         : (server.bind_to_port(kHost, options.port) ? options.port : -1);
    if (port <= 0) {
        logLine("cannot listen on " + std::string(kHost) + ":" + std::to_string(options.port));
        return 1;
    }
    std::cout << port << std::endl;
    logLine("listening on " + std::string(kHost) + ":" + std::to_string(port) + ", database " +
            options.settings.database.database);
    stopper.watch(server);
    const bool listened = server.listen_after_bind();
    stopper.join();
    return listened ? 0 : 1;
}
