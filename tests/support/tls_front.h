// A TLS server on 127.0.0.1 that speaks only the TLS versions it is given, with a certificate
// (and its chain) of the test PKI, and passes each connection's bytes on to a plain server on
// loopback: the trial server behind a server set up as a head office might set up its own.
// Or one that reads the client's first bytes and closes, as a server that drops a handshake.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace du::test {

class TlsFront {
  public:
    enum class Version { Tls10, Tls11, Tls12, Tls13 };

    // Serves `chainPem` (the server's certificate, then the ones that issued it) with `keyPem`
    // in versions lowest to highest, in front of 127.0.0.1:backendPort.
    TlsFront(const std::string& chainPem, const std::string& keyPem, Version lowest,
             Version highest, int backendPort);
    // Closes each connection once the client's hello has arrived.
    TlsFront();
    // Stops accepting, cuts the connections and joins every thread.
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int port() const { return port_; }
    // Connections accepted, and handshakes completed.
    int connections() const { return connections_; }
    int handshakes() const { return handshakes_; }

  private:
    void serve();
    void handle(int client);

    void* context_ = nullptr;  // SSL_CTX, none for the front that closes
    int backendPort_ = 0;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> handshakes_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

}  // namespace du::test
