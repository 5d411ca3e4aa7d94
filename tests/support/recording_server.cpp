#include "tests/support/recording_server.h"

#include <unistd.h>

#include <tuple>
#include <utility>

#include "tests/support/loopback.h"

namespace du::test {

RecordingServer::RecordingServer(std::vector<std::string> replies)
    : RecordingServer(std::move(replies), Options{}) {}

RecordingServer::RecordingServer(std::vector<std::string> replies, Options options)
    : RecordingServer(
          [replies = std::move(replies), next = std::size_t{0}](const std::string&) mutable {
              return next < replies.size() ? replies[next++] : std::string();
          },
          options) {}

RecordingServer::RecordingServer(Responder responder)
    : RecordingServer(std::move(responder), Options{}) {}

RecordingServer::RecordingServer(Responder responder, Options options)
    : responder_(std::move(responder)),
      options_(options),
      server_([this](HostileServer::Peer& peer) { answer(peer); }, options.port) {}

std::string RecordingServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + target;
}

std::vector<std::string> RecordingServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingServer::answer(HostileServer::Peer& peer) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(peer.request());
    }
    const std::string reply = responder_(peer.request());
    if (!peer.pause(options_.delayBeforeReply)) return;
    if (!peer.send(reply)) return;  // the client gave up
    peer.pause(options_.holdOpenAfterReply);
}

bool isQueryRequest(const std::string& rawRequest) {
    return rawRequest.substr(0, rawRequest.find("\r\n")).find("/index.php") != std::string::npos;
}

std::string okReply(const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 200 OK\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

RefusingPort::RefusingPort() { std::tie(socket_, port_) = bindLoopback(0); }

RefusingPort::~RefusingPort() { ::close(socket_); }

}  // namespace du::test
