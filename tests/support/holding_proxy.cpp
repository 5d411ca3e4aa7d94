/*
 * Relays each request on the server's one thread, so later clients queue while a reply is held.
 * The whole reply is fetched first, and only then is it decided whether to hold it. The relay and
 * the test thread meet through mutex_ and changed_, which guard and announce held_, released_ and
 * stopping_.
 */
#include "tests/support/holding_proxy.h"

#include "tests/support/loopback.h"

namespace du::test {

HoldingProxy::HoldingProxy(int serverPort, std::string endpoint, int nth)
    : serverPort_(serverPort),
      endpoint_(std::move(endpoint)),
      nth_(nth),
      server_([this](HostileServer::Peer& peer) { relay(peer); }) {}

HoldingProxy::~HoldingProxy() {
    {
        // Set under mutex_ so that relay cannot check the flag, miss the notice and sleep on.
        // server_ is then destroyed first and joins its thread while the other members still
        // exist.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool HoldingProxy::waitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return held_; });
}

void HoldingProxy::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void HoldingProxy::relay(HostileServer::Peer& peer) {
    const std::string& request = peer.request();
    const std::string requestLine = request.substr(0, request.find("\r\n"));
    // The trial server closes the connection after answering a request of HTTP/1.0, as the
    // program's are: its whole reply is what roundTrip returns.
    const std::string reply = roundTrip(serverPort_, request, stopping_);
    // The count rises only on a matching request line: with "index.php" and nth_ 2, the second
    // such request is held, whatever comes between.
    if (requestLine.find(endpoint_) != std::string::npos && ++seen_ == nth_) {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ || stopping_; });
        if (stopping_) return;
    }
    peer.send(reply);
}

}  // namespace du::test
