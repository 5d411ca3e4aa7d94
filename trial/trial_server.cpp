// The trial server: the central server's query and script endpoints on a loopback port, run on
// a Firebird database, for tests, demos and benchmarks. Prints the port it listens on as its
// first line, logs one line per request to standard error, and ends on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "trial/admission.h"
#include "trial/connection_watch.h"
#include "trial/endpoints.h"
#include "trial/faults.h"
#include "trial/form.h"
#include "trial/script_run.h"
#include "trial/url_login.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
// Connections waiting to be accepted: every store of a chain connects at about the same time
// at closing. The system caps it (net.core.somaxconn).
constexpr int kListenBacklog = 1024;
// A refused post's body is left unread: the reply goes out at once, and what the client still
// sends is read past for this long before the connection closes, so that a client that writes
// its whole body before it reads gets the reply instead of a reset.
constexpr auto kLingerAfterRefusal = std::chrono::seconds(2);

struct Options {
    int port = 0;
    std::string driver = "ado";
    trial::Settings settings;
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
    // Scripts read or run at once; 0: half the workers. A Firebird server runs the most
    // statements a second with fewer (8 to 16), but with 16 a night of 400 stores took 559 s
    // instead of 88 s: the refused stores were told to come back far later than places freed.
    unsigned maxScripts = 0;
    // Seconds after a store's script was committed during which its next one is let in before
    // new stores; 0: never. Off by default: in a night of 50 stores at 4 places the stores took
    // twice as long with it (10 s) as without, the refused ones told to wait longer.
    int begunHold = 0;
    trial::BatchLimits batch;
    // MB: one post's body (a day of a million receipts is a script of about 780 MB), and the
    // form fields of all posts held at once.
    std::size_t maxBodyMb = 1024;
    std::size_t bodyMemoryMb = 2048;
    std::vector<trial::Fault> faults;
    std::string certFile;  // both given: HTTPS
    std::string keyFile;
};

// Requests mostly wait: on the database's disk, on a store's turn, on a slow client. A chain's
// closing brings many stores at once, and a worker costs little while it waits.
unsigned defaultWorkers() { return std::max(64u, 8 * std::thread::hardware_concurrency()); }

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
    app.add_option("--max-scripts", options.maxScripts,
                   "scripts read or run at once (default: half the workers); one more is "
                   "answered 503 with Retry-After before its body is read. Queries are not "
                   "limited")
        ->check(CLI::Range(1u, 1024u));
    app.add_option("--begun-hold", options.begunHold,
                   "seconds after a store's script was committed during which its next script "
                   "is let in before new stores, past --max-scripts by up to half of it; 0: "
                   "never")
        ->check(CLI::Range(0, 3600))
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
                options.faults.push_back(trial::parseFault(spec));
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError("--fault " + spec, e.what());
            }
        }
        if (options.maxScripts == 0) options.maxScripts = std::max(1u, options.workers / 2);
        if (options.maxScripts > options.workers)
            throw CLI::ValidationError("--max-scripts", "more than the --workers");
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

const char* statusText(int status) {
    static const std::map<int, const char*> texts = {
        {400, "Bad Request"},       {404, "Not Found"},           {405, "Method Not Allowed"},
        {413, "Payload Too Large"}, {503, "Service Unavailable"}, {500, "Internal Server Error"}};
    const auto found = texts.find(status);
    return found == texts.end() ? "Error" : found->second;
}

// Set when the server is told to stop: held faults end, and scripts not yet committed roll back.
std::atomic<bool> stopping{false};
std::mutex pauseMutex;
std::condition_variable pauseWake;

void pause(int ms) {
    std::unique_lock lock(pauseMutex);
    pauseWake.wait_for(lock, std::chrono::milliseconds(ms), [] { return stopping.load(); });
}

void stopPauses() {
    {
        const std::lock_guard lock(pauseMutex);
        stopping = true;
    }
    pauseWake.notify_all();
}

std::string numericHost(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
    return text;
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The socket of a request's connection. The HTTP library does not hand it to the handler, but
// the connection's two ends name it: it is the one of this process's sockets with the
// request's local port and remote address and port. -1 when none is found.
int connectionOf(const httplib::Request& request) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        if (portOf(local) == request.local_port && portOf(peer) == request.remote_port &&
            numericHost(peer) == request.remote_addr) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Whether the client of this connection has gone. The client sends its whole request and then
// only waits for the reply (one request per connection): anything the connection has to read
// now is its end, an orderly close (a killed program's socket is closed by its system) or a
// reset, never more request bytes. A connection not found counts as present.
bool clientGone(int fd) {
    if (fd < 0) return false;
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&entry, 1, 0) <= 0) return false;
    if ((entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Set on a worker when its reply leaves the request's body unread: once the reply is out, the
// connection ends.
thread_local bool bodyLeftUnread = false;

// A refusal that leaves the body unread. An HTTP/1.1 client is told that the connection ends;
// an HTTP/1.0 one expects it anyway, and its reply stays as it was.
void leaveBodyUnread(const httplib::Request& request, httplib::Response& response) {
    bodyLeftUnread = true;
    if (request.version == "HTTP/1.1" && request.get_header_value("Connection") != "close")
        response.set_header("Connection", "close");
}

// Ends a connection whose reply went out before its body was read: no more is sent, and what
// the client still sends is read past, for a bounded time, so that it reaches the reply.
void readPastAndEnd(int fd) {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + kLingerAfterRefusal;
    char buffer[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) break;
        if (recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::shutdown(fd, SHUT_RD);
}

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
            stopPauses();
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
    struct Endpoint {
        const char* name;
        std::string kind;  // as --fault names it
        std::atomic<int> requests{0};
    };
    Endpoint query{"index.php", "query"}, script{"sql_scripts.php", "script"};
    const std::map<std::string, Endpoint*> endpoints = {
        {prefix + "index.php", &query},
        {prefix + "sql_scripts.php", &script},
    };
    trial::AttachmentPool pool(options.settings.database,
                               std::chrono::milliseconds(options.idleCloseMs));
    trial::StoreQueue stores;
    using Kind = trial::Fault::Kind;

    std::unique_ptr<httplib::Server> served;
    if (options.certFile.empty()) {
        served = std::make_unique<httplib::Server>();
    } else {
        auto tls =
            std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
        if (!tls->is_valid()) {
            logLine("cannot serve HTTPS: the certificate " + options.certFile + " or its key " +
                    options.keyFile + " cannot be read");
            return 1;
        }
        served = std::move(tls);
    }
    httplib::Server& server = *served;
    trial::ConnectionWatch watch(
        std::chrono::seconds(options.headTimeout),
        {std::uint64_t(options.minBodyRateKb) * 1024, std::chrono::seconds(options.bodyGrace)},
        logLine);
    trial::ScriptAdmission admission(static_cast<int>(options.maxScripts),
                                     std::chrono::seconds(options.begunHold));
    server.new_task_queue = [&] { return watch.newTaskQueue(options.workers); };
    // The library's default also shares the port with other listeners (SO_REUSEPORT): a port
    // in use must fail instead.
    int listening = -1;
    server.set_socket_options([&listening](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = sock;
    });
    server.set_read_timeout(std::chrono::seconds(options.readTimeout));
    // The handler reads the bodies and bounds them itself.
    const std::size_t maxBody = options.maxBodyMb << 20;
    trial::BodyMemory bodyMemory(options.bodyMemoryMb << 20);

    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        trial::ConnectionWatch::headRead();
        bodyLeftUnread = false;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response&) {
        trial::ConnectionWatch::answered();
        if (!bodyLeftUnread) return;
        bodyLeftUnread = false;
        const int fd = trial::ConnectionWatch::currentSocket();
        readPastAndEnd(fd >= 0 ? fd : connectionOf(request));
    });
    server.Post(".*", [&](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
        const auto found = endpoints.find(request.path);
        if (found == endpoints.end()) {
            leaveBodyUnread(request, response);
            response.status = 404;  // answered and logged by the error handler
            return;
        }
        const std::string length = request.get_header_value("Content-Length");
        if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > maxBody) {
            leaveBodyUnread(request, response);
            response.status = 413;
            return;
        }
        Endpoint& endpoint = *found->second;
        const int number = ++endpoint.requests;
        const auto fault = [&](Kind kind) {
            return trial::findFault(options.faults, kind, endpoint.kind, number);
        };
        const auto logFault = [&](const trial::Fault& applied, const std::string& what) {
            logLine("fault " + applied.describe() + " on " + endpoint.name + " #" +
                    std::to_string(number) + ": " + what);
        };
        if (const trial::Fault* status = fault(Kind::Status)) {
            logFault(*status, "answered without doing anything");
            leaveBodyUnread(request, response);
            response.status = status->value;
            response.set_content(std::to_string(status->value) + " " + statusText(status->value),
                                 "text/html");
            return;
        }
        const auto refuseLogin = [&](const char* where) {
            const trial::Reply refused =
                &endpoint == &query ? trial::queryLoginFailed() : trial::scriptLoginFailed();
            logLine(std::string(endpoint.name) + ": " + refused.outcome + " (" + where +
                    "), the body left unread");
            leaveBodyUnread(request, response);
            response.status = 200;  // the library marks a body it stopped reading as bad
            response.set_content(refused.body, "text/html");
        };
        if (trial::urlLogin(request.target, options.settings.user, options.settings.password) ==
            trial::UrlLogin::Wrong) {
            refuseLogin("the URL's");
            return;
        }
        // Past the scripts it runs at once, a script is sent home with a time to come back,
        // before its body is read: waiting here, it could outlast its store's read time-out.
        // While some store has a day begun, its first statements are read to tell whether it
        // is that store's next script, which goes before new stores.
        std::optional<trial::ScriptAdmission::Ticket> ticket;
        const auto sendHome = [&](const char* unread) {
            const int seconds = admission.refuse(trial::ScriptAdmission::Clock::now());
            logLine(std::string(endpoint.name) + ": 503, " + std::to_string(admission.limit()) +
                    " scripts at once (--max-scripts), Retry-After: " + std::to_string(seconds) +
                    ", " + unread + " left unread");
            leaveBodyUnread(request, response);
            response.status = 503;
            response.set_header("Retry-After", std::to_string(seconds));
            response.set_content("503 Service Unavailable", "text/html");
        };
        if (&endpoint == &script) {
            const auto now = trial::ScriptAdmission::Clock::now();
            if (admission.enter(now)) {
                ticket.emplace(admission, now);
            } else if (!admission.anyBegun(now)) {
                sendHome("the body");
                return;
            }
        }
        const trial::Fault* delay = fault(Kind::Delay);
        const trial::Fault* echo = fault(Kind::EchoError);
        trial::Form form;
        trial::BodyMemory::Share held(bodyMemory);
        const auto loginWrong = [&](const trial::Form& sent) {
            return !trial::loggedIn(options.settings, sent);
        };
        // The client sends its request and waits: once it has gone (its read time-out ran out,
        // it was killed), nobody will read the reply, and the script stops.
        const int fd = &endpoint != &script ? -1
                       : trial::ConnectionWatch::currentSocket() >= 0
                           ? trial::ConnectionWatch::currentSocket()
                           : connectionOf(request);
        const trial::Checkpoint checkpoint = [&](bool beforeCommit) -> std::string {
            if (beforeCommit && delay) {
                logFault(*delay, "holding the transaction before the commit");
                pause(delay->value);
            }
            if (stopping) return "the server is stopping";
            if (clientGone(fd)) return "the client has gone before the reply";
            return "";
        };
        const auto admit = [&](const std::string& store) {
            if (ticket) {
                admission.identified(store);
                return true;
            }
            const auto now = trial::ScriptAdmission::Clock::now();
            if (!admission.enterBegun(store, now)) return false;
            ticket.emplace(admission, now);
            return true;
        };
        std::unique_ptr<trial::ScriptRun> run;
        const auto newRun = [&] {
            run = std::make_unique<trial::ScriptRun>(options.settings, pool, stores, checkpoint,
                                                     options.batch, &held, admit);
        };
        // The script runs as it arrives; the echoed error quotes it whole.
        const trial::SqlStream stream{
            [&](const trial::Form& sent, bool loginChecked) {
                newRun();
                run->begin(sent, loginChecked && trial::loggedIn(options.settings, sent));
            },
            [&](const char* data, std::size_t size) {
                trial::ConnectionWatch::bodyPaused();
                const auto fed = run->feed({data, size});
                trial::ConnectionWatch::bodyResumed();
                return fed == trial::ScriptRun::Fed::Go;
            }};
        const bool streamed = &endpoint == &script && echo == nullptr;
        const trial::FormRead read = trial::readForm(
            request, reader, maxBody, held, loginWrong, form,
            [](std::size_t bytes) { trial::ConnectionWatch::bodyArrived(bytes); },
            streamed ? &stream : nullptr);
        trial::ConnectionWatch::bodyEnded();
        if (run && read != trial::FormRead::Whole && !run->refused())
            logLine(std::string(endpoint.name) + ": " + run->abandon());
        switch (read) {
            case trial::FormRead::Whole:
                break;
            case trial::FormRead::LoginRefused:
                refuseLogin("the form's");
                return;
            case trial::FormRead::TooLarge:
                leaveBodyUnread(request, response);
                response.status = 413;
                return;
            case trial::FormRead::NoRoom:
                leaveBodyUnread(request, response);
                response.status = 503;
                return;
            case trial::FormRead::Stopped:
                if (run->refused()) {
                    sendHome("the rest of the body");
                } else {
                    leaveBodyUnread(request, response);
                    response.status = 503;
                }
                return;
            case trial::FormRead::Broken:
                leaveBodyUnread(request, response);
                if (response.status < 400) response.status = 400;
                return;
        }
        if (echo) {
            logFault(*echo, "answered with an error that quotes the last statement");
            response.set_content(trial::echoedError(form.sql), "text/html");
            return;
        }
        trial::Reply reply;
        if (&endpoint == &query) {
            reply = trial::answerQuery(options.settings, form, pool);
            if (delay) {
                logFault(*delay, "holding the reply");
                pause(delay->value);
            }
        } else {
            if (!run) {
                // No sql field: the script is empty, once the login is right.
                newRun();
                run->begin(form, false);
            }
            reply = run->finish(form);
            if (run->refused()) {
                sendHome("the body");
                return;
            }
            if (reply.body == trial::kScriptSuccess)
                admission.finished(run->store(), trial::ScriptAdmission::Clock::now());
            if (run->blocksRunAlone() > 0)
                logLine(std::string(endpoint.name) + ": " + std::to_string(run->blocksRunAlone()) +
                        " blocks failed whole and ran statement by statement");
            run.reset();
        }
        logLine(std::string(endpoint.name) + ": " + reply.outcome);
        if (const trial::Fault* late = fault(Kind::DelayReply)) {
            logFault(*late, "holding the reply after the commit");
            pause(late->value);
        }
        if (const trial::Fault* drop = fault(Kind::DropAfterCommit)) {
            logFault(*drop, "closing the connection without a reply");
            const int fd = connectionOf(request);
            if (fd >= 0) shutdown(fd, SHUT_RDWR);
        }
        response.set_content(reply.body, "text/html");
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
    // The library listens with a short queue of its own; a second listen() lengthens it.
    if (listening >= 0) ::listen(listening, kListenBacklog);
    watch.setPort(port);
    std::cout << port << std::endl;
    logLine("listening on " + std::string(kHost) + ":" + std::to_string(port) +
            (options.certFile.empty() ? "" : " (HTTPS)") + ", database " +
            options.settings.database.database + ", " + std::to_string(options.workers) +
            " workers, request heads within " + std::to_string(options.headTimeout) +
            " s, bodies up to " + std::to_string(options.maxBodyMb) + " MB at " +
            std::to_string(options.minBodyRateKb) + " KB/s or more, " +
            std::to_string(options.maxScripts) + " scripts at once, " +
            std::to_string(options.batch.statements) + " statements per block");
    for (const trial::Fault& fault : options.faults)
        logLine("fault " + fault.describe() + " on " +
                (fault.endpoint.empty() ? std::string("every request") : fault.endpoint) +
                (fault.nth > 0 ? " #" + std::to_string(fault.nth) : std::string()));
    stopper.watch(server);
    const bool listened = server.listen_after_bind();
    stopper.join();
    return listened ? 0 : 1;
}
