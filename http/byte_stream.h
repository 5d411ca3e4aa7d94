// The bytes under an HTTP exchange: the TCP connection itself, or TLS over it. The exchange
// writes and reads HTTP the same way over either; only this layer differs. Every call waits
// on the client's io_context through `RunIo`, bounded by the expiry that the exchange armed
// on the TCP stream before the call.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/tls_peer.h"

namespace platform {

using RunIo = std::function<void()>;

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // What has arrived, at most the size of `into`; 0 at the end of the stream (a TLS peer
    // that closes without saying so ends its stream the same way: the reply's length decides
    // whether that was early).
    virtual std::size_t readSome(boost::asio::mutable_buffer into,
                                 boost::beast::error_code& error) = 0;
    // All of `buffers`, in order.
    virtual void write(const std::vector<boost::asio::const_buffer>& buffers,
                       boost::beast::error_code& error) = 0;
};

std::unique_ptr<ByteStream> plainStream(boost::beast::tcp_stream& tcp, RunIo runIo);

// TLS 1.2 or newer over `tcp`, the server's certificate verified before anything is written:
// its chain must end at a certificate of `caFile` (a PEM file), or of the system's trust
// store when it is empty, be in date, and name `host` (a DNS name, or an address in the
// certificate's IP entries). A refusal throws du::NetworkError whose text names the cause
// (not trusted, another host, expired or not yet valid, no TLS 1.2) and the certificate.
// Revocation is not checked. `peer` receives what the server showed.
std::unique_ptr<ByteStream> tlsStream(boost::beast::tcp_stream& tcp, RunIo runIo,
                                      const std::string& host, const std::string& caFile,
                                      TlsPeer& peer);

}  // namespace platform
