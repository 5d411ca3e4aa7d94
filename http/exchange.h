// One request and its reply over one connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/basics.h"
#include "http/byte_stream.h"
#include "http/http_client.h"
#include "http/reply_head.h"
#include "http/request.h"
#include "http/tls_peer.h"
#include "http/url.h"

namespace platform::net {

// Beast's blocking calls have no time-outs, so every step runs asynchronously on the
// client's own io_context with the stream's expiry, and the caller waits on run().
class Exchange {
  public:
    Exchange(asio::io_context& io, const HttpClientSettings& settings);

    // TCP, then TLS for an https:// URL.
    void connect(const Url& url);

    // A connection made elsewhere: the reading of a reply from bytes. Defined with that
    // reading, on the fuzz targets' side; the program never calls it.
    void adopt(tcp::socket::native_handle_type socket);

    // What the server showed of itself over TLS; nothing over plain HTTP.
    const std::optional<TlsPeer>& tlsPeer() const { return peer_; }

    // The request's bytes as Beast writes them, handed to the byte stream a batch at a time;
    // `progress` follows its body.
    void send(http::request<OutgoingBody>& request, SendProgress& progress);

    // The reply's header block, each line at most maxHeaderLine bytes.
    ReplyHead receiveHead(std::size_t maxHeaderLine);

    // A body without Content-Length runs to the end of the connection; chunks are decoded.
    // Each piece goes to `sink` as it is parsed.
    void receiveBody(const BodySink& sink);
    // The same, the body returned whole (the fuzz targets read a reply so).
    std::string receiveBody();

    // At most the first `maxBytes` of the body, for the error of a refused status: whatever
    // breaks or takes longer than a few seconds ends the reading with what has come.
    std::string receiveBodyStart(std::size_t maxBytes);

  private:
    [[noreturn]] void sendBrokeOff(const std::string& cut);
    std::size_t readHeaderBlock(std::size_t maxHeaderLine);
    std::size_t readSome(const std::string& context);
    void armTimer();
    void arrived(std::size_t bytes);
    void watchKeepAlive(std::string_view piece);
    void runIo();
    void reportProgress();
    [[noreturn]] void failTooLarge() const;

    asio::io_context& io_;
    beast::tcp_stream stream_;
    std::unique_ptr<ByteStream> bytes_;
    std::string caFile_;
    std::optional<TlsPeer> peer_;
    std::size_t maxHeaderLine_;
    int timeoutMs_;
    int slowMs_;
    std::size_t slowBytes_;
    std::size_t keepAliveBytes_;
    int keepAliveTimeouts_;
    // The first byte of the body that is not white space has come: from then on the slow-reply
    // windows hold, before it only the read time-out and the keep-alive's bounds.
    bool answerBegun_ = false;
    std::size_t keptAlive_ = 0;  // the body's leading white space so far
    std::uint64_t maxBody_;
    std::function<void()> whileWaiting_;
    std::chrono::milliseconds waitSlice_;
    std::optional<std::chrono::steady_clock::time_point> windowStart_;
    // A bound of its own on top of the time-out (the reading of an error reply's body).
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::function<void(const HttpProgress&)> onProgress_;
    HttpProgress progress_;
    std::optional<std::chrono::steady_clock::time_point> requestSentAt_;
    std::size_t windowBytes_ = 0;
    beast::flat_buffer buffer_;
    http::response_parser<IncomingBody> parser_;
};

}  // namespace platform::net
