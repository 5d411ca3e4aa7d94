// What the test servers and clients on 127.0.0.1 share: the listening socket, waiting on a
// socket while the server may be told to stop, reading one HTTP request, and one request's
// round trip to a server.
#pragma once

#include <atomic>
#include <string>
#include <utility>

namespace du::test {

// Throws std::runtime_error with `what` and the text of errno.
[[noreturn]] void failSystem(const std::string& what);

// A TCP socket bound to 127.0.0.1:port (0: a free port); returns the socket and its port.
std::pair<int, int> bindLoopback(int port);

// The same socket, listening; its descriptor and its port.
std::pair<int, int> listenLoopback(int port);

// Waits until `fd` is ready for `events`; false when `stopping` is set first or the wait
// fails. Stopping is looked at every few milliseconds.
bool waitForSocket(int fd, short events, const std::atomic<bool>& stopping);

// The request's head up to its blank line, then as many body bytes as its Content-Length
// says; less when the client stops sending or the server is stopping.
std::string readHttpRequest(int fd, const std::atomic<bool>& stopping);

// A connection to 127.0.0.1:port. Throws std::runtime_error when it cannot connect.
int connectLoopback(int port);

// Sends `request` to 127.0.0.1:port on a new connection and returns everything the server
// answers until it closes (as a server does after a request of HTTP/1.0), or until
// `stopping` is set. Throws std::runtime_error when it cannot connect or send.
std::string roundTrip(int port, const std::string& request, const std::atomic<bool>& stopping);
std::string roundTrip(int port, const std::string& request);

}  // namespace du::test
