/*
 * Accepts connections in one thread and gives each its own worker, which completes the TLS
 * handshake and relays plain bytes between the client and a backend. Without an SSL_CTX the worker
 * reads once and lets the connection close. The threads watch stopping_ while they wait for
 * sockets, which is how the destructor ends them.
 */
#include "tests/support/tls_front.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <tuple>

#include "tests/support/loopback.h"

namespace du::test {

namespace {

int versionOf(TlsFront::Version version) {
    switch (version) {
        case TlsFront::Version::Tls10:
            return TLS1_VERSION;
        case TlsFront::Version::Tls11:
            return TLS1_1_VERSION;
        case TlsFront::Version::Tls12:
            return TLS1_2_VERSION;
        case TlsFront::Version::Tls13:
            return TLS1_3_VERSION;
    }
    return 0;
}

SSL_CTX* contextOf(void* context) { return static_cast<SSL_CTX*>(context); }

// Waits for either socket, or for SSL's own buffered bytes; false when stopping.
int waitForEither(SSL* ssl, int client, int backend, const std::atomic<bool>& stopping) {
    // Bytes that SSL has already decrypted no longer show on the socket, so poll() could sleep
    // although there is data to pass on.
    if (SSL_pending(ssl) > 0) return client;
    while (!stopping) {
        // poll() skips a descriptor of -1, which is how handle() leaves out a client that has
        // finished sending. The 20 ms limit brings the loop back to look at `stopping`.
        pollfd fds[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 20);
        if (ready < 0) return -1;
        if (ready == 0) continue;
        // Errors and hang-ups count as ready too; the read that follows then reports the end.
        if (fds[0].revents != 0) return client;
        if (fds[1].revents != 0) return backend;
    }
    return -1;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send() may take only part: of 10000 bytes it might take 4096, and the next round sends
        // the other 5904. MSG_NOSIGNAL turns a closed peer into an error return instead of a
        // SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TlsFront::TlsFront(const std::string& chainPem, const std::string& keyPem, Version lowest,
                   Version highest, int backendPort)
    : backendPort_(backendPort) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw std::runtime_error("TlsFront: no SSL_CTX");
    context_ = context;
    // TLS 1.0 and 1.1 need the lowest security level of OpenSSL 3, as an old server has.
    if (versionOf(lowest) < TLS1_2_VERSION) SSL_CTX_set_security_level(context, 0);
    if (SSL_CTX_set_min_proto_version(context, versionOf(lowest)) != 1 ||
        SSL_CTX_set_max_proto_version(context, versionOf(highest)) != 1 ||
        SSL_CTX_use_certificate_chain_file(context, chainPem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyPem.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        SSL_CTX_free(context);
        throw std::runtime_error("TlsFront: cannot serve " + chainPem);
    }
    std::tie(listener_, port_) = listenLoopback(0);
    // Started last, because serve() uses the listener and its workers use the context.
    thread_ = std::thread([this] { serve(); });
}

TlsFront::TlsFront() {
    std::tie(listener_, port_) = listenLoopback(0);
    thread_ = std::thread([this] { serve(); });
}

TlsFront::~TlsFront() {
    stopping_ = true;
    // The accepting thread goes first, so that workers_ no longer grows while it is walked. The
    // context is freed only after the workers, which create their SSL objects from it.
    thread_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
    if (context_ != nullptr) SSL_CTX_free(contextOf(context_));
}

void TlsFront::serve() {
    while (waitForSocket(listener_, POLLIN, stopping_)) {
        const int client = ::accept(listener_, nullptr, nullptr);
        // The client may be gone between the wait and accept(); the loop just waits for the next
        // one.
        if (client < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, client] {
            handle(client);
            ::close(client);
        });
    }
}

void TlsFront::handle(int client) {
    if (context_ == nullptr) {
        // The hello's first bytes, then the end of the connection.
        if (waitForSocket(client, POLLIN, stopping_)) {
            char hello[512];
            (void)::recv(client, hello, sizeof hello, 0);
        }
        return;
    }
    // Limits each read to ten seconds, so a client that falls silent during the handshake cannot
    // block the join in the destructor for ever.
    const timeval patience{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    SSL* ssl = SSL_new(contextOf(context_));
    SSL_set_fd(ssl, client);
    // A client refused here, for example over its TLS version, has raised connections() but not
    // handshakes(), and no backend connection is made for it.
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    ++handshakes_;
    const int backend = connectLoopback(backendPort_);
    char buffer[16 * 1024];
    bool clientDone = false;
    for (;;) {
        const int ready = waitForEither(ssl, clientDone ? -1 : client, backend, stopping_);
        if (ready < 0) break;
        if (ready == backend) {
            const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
            if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
            continue;
        }
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            // The client's end (close_notify or the TCP close): the backend's reply still
            // comes through.
            ::shutdown(backend, SHUT_WR);
            // From now on the client is left out of the poll; its closed socket would otherwise be
            // ready every time and keep the loop spinning.
            clientDone = true;
            continue;
        }
        if (!sendAll(backend, buffer, static_cast<std::size_t>(n))) break;
    }
    // Sends close_notify, so the client can tell a finished reply from one cut off.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(backend);
}

}  // namespace du::test
