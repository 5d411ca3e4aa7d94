#include "trial/listen.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

#include "trial/request_faults.h"
#include "trial/server_log.h"

namespace trial {

namespace {

constexpr const char* kHost = "127.0.0.1";
// Connections waiting to be accepted: every store of a chain connects at about the same time
// at closing. The system caps it (net.core.somaxconn).
constexpr int kListenBacklog = 1024;

}  // namespace

std::unique_ptr<httplib::Server> newServer(const Options& options) {
    if (options.certFile.empty()) return std::make_unique<httplib::Server>();
    auto tls =
        std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
    if (!tls->is_valid()) {
        logLine("cannot serve HTTPS: the certificate " + options.certFile + " or its key " +
                options.keyFile + " cannot be read");
        return nullptr;
    }
    return tls;
}

Listener::Listener(httplib::Server& server, const Options& options)
    : server_(server),
      options_(options),
      watch_(std::chrono::seconds(options.headTimeout),
             {std::uint64_t(options.minBodyRateKb) * 1024, std::chrono::seconds(options.bodyGrace)},
             logLine) {
    server.new_task_queue = [this] { return watch_.newTaskQueue(options_.workers); };
    // The library's default also shares the port with other listeners (SO_REUSEPORT): a port
    // in use must fail instead.
    server.set_socket_options([this](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening_ = sock;
    });
    server.set_read_timeout(std::chrono::seconds(options.readTimeout));
}

int Listener::bind() {
    const int port = options_.port == 0
                         ? server_.bind_to_any_port(kHost)
                         : (server_.bind_to_port(kHost, options_.port) ? options_.port : -1);
    if (port <= 0) {
        logLine("cannot listen on " + std::string(kHost) + ":" + std::to_string(options_.port));
        return port;
    }
    // The library listens with a short queue of its own; a second listen() lengthens it.
    if (listening_ >= 0) ::listen(listening_, kListenBacklog);
    watch_.setPort(port);
    return port;
}

void Listener::announce(int port) const {
    std::cout << port << std::endl;
    logLine("listening on " + std::string(kHost) + ":" + std::to_string(port) +
            (options_.certFile.empty() ? "" : " (HTTPS)") + ", database " +
            options_.settings.database.database + ", " + std::to_string(options_.workers) +
            " workers, request heads within " + std::to_string(options_.headTimeout) +
            " s, bodies up to " + std::to_string(options_.maxBodyMb) + " MB at " +
            std::to_string(options_.minBodyRateKb) + " KB/s or more, " +
            std::to_string(options_.maxScripts) + " scripts at once" +
            (options_.lineWait > 0
                 ? " and " + std::to_string(options_.scriptLine) + " waiting up to " +
                       std::to_string(options_.lineWait) + " s"
                 : std::string()) +
            ", " + std::to_string(options_.batch.statements) + " statements per block");
    logFaults(options_.faults);
}

}  // namespace trial
