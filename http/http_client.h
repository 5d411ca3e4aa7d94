// The HTTP client: one new connection per request, every byte of the request under our
// control (HTTP/1.0 for POST, the raw request target, fixed header order).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/cookie_jar.h"
#include "http/tls_peer.h"

namespace platform {

// Where a request stands, for a window that shows it: how much of its body has been written,
// and once it is all out, how long the reply has been awaited.
struct HttpProgress {
    std::uint64_t sent = 0;                // the body's bytes written so far, at most `size`
    std::uint64_t size = 0;                // the body's size
    std::chrono::milliseconds awaited{0};  // since the request was all out; 0 before
    bool replied = false;                  // the reply's head has come
};

struct HttpClientSettings {
    std::string accept = "text/html, */*";
    std::string acceptEncoding;  // an empty value sends no header
    std::string userAgent;       // an empty value sends no header
    int readTimeoutMs = 300000;  // also bounds the connect; 0 or less waits without limit
    // Once the answer has begun (the first byte of the reply's body that is not white space),
    // it must bring at least slowReplyBytes in every slowReplyMs (0 or less: no such rule); an
    // answer dripping slower is a read time-out.
    int slowReplyMs = 30000;
    std::size_t slowReplyBytes = 1024;
    // Before the answer a server may keep the connection alive: the reply's head and the white
    // space (space, tab, CR, LF) that leads its body are judged by readTimeoutMs alone (no byte
    // at all for that long is a read time-out), however slowly they come, so that a server that
    // writes a space now and then while it works notices a client that has gone. An endless
    // keep-alive still ends, as a read time-out: past keepAliveBytes of leading white space, or
    // when the answer has not begun keepAliveTimeouts read time-outs after the request went.
    std::size_t keepAliveBytes = 64 * 1024;
    int keepAliveTimeouts = 6;
    std::size_t maxHeaderLine = 65000;  // a longer reply header line is an error
    // A larger reply body is an error. A day's count reply holds one short row per sale line:
    // about 130 MB for a day of a million receipts, so the bound stays far above that.
    std::uint64_t maxBodyBytes = std::uint64_t{1} << 30;
    bool handleRedirects = true;
    int maxRedirects = 15;
    // https:// only: a PEM file of the certificates trusted as roots; empty, the system's
    // trust store.
    std::string caFile;
    // Run again and again while the client waits on the network (the connect, the request on
    // its way, the reply), at least every waitSliceMs: a window handles its messages there, so
    // that it stays alive through a reply that takes minutes. It must not use the client. Empty:
    // the client just waits.
    std::function<void()> whileWaiting;
    int waitSliceMs = 50;
    // Told where the request stands, at the same moments as whileWaiting runs, and once when
    // the reply's head has come. It must not use the client. Empty: nothing is told.
    std::function<void(const HttpProgress&)> onProgress;
};

// A request's body, handed over a piece at a time: its size is known before the first byte
// goes (Content-Length).
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual std::uint64_t size() const = 0;
    // Back to the first byte: a redirect that repeats the post sends the body again.
    virtual void rewind() = 0;
    // The next bytes of the body, empty at its end; valid until the next call. What it throws
    // reaches the caller of post() as it was thrown.
    virtual std::string_view next() = 0;
};

// Takes a reply's body as it arrives, a piece at a time. What it throws reaches the caller of
// post() as it was thrown; the reply is then read no further.
using BodySink = std::function<void(std::string_view)>;

// How far the request's body has gone.
struct SendProgress {
    std::uint64_t bodySent = 0;
    std::uint64_t bodyTotal = 0;
};

class HttpClient {
  public:
    explicit HttpClient(HttpClientSettings settings = {});

    HttpClientSettings& settings() { return settings_; }

    // Posts `body` to `url` ("http://host[:port]/target", the target sent exactly as given) and
    // returns the reply body as received. The request goes out as
    //   POST <target> HTTP/1.0
    //   Host: host[:port, only when not 80]
    //   Content-Type / Content-Length / Accept / Accept-Encoding / User-Agent / Cookie
    // Cookies from replies are kept and sent back on later requests of this client.
    // Redirects: 303, and 301/302 answering a POST, become a GET of the new location;
    // 307/308 repeat the POST; at most maxRedirects.
    // Throws du::NetworkError: the network layer's text for resolve/connect failures, a
    // read time-out error (no data within readTimeoutMs, an answer slower than slowReplyBytes
    // per slowReplyMs once begun, a keep-alive past its bounds), an error for a reply larger
    // than the client holds, the status line for a final status outside 200-299 (with the
    // status, its Retry-After and the first 2 KB of its body beside the text), an error for a
    // reply header line longer than maxHeaderLine or a reply that is not HTTP. No error text
    // holds the request target, which carries the user's password.
    std::string post(const std::string& url, const std::string& contentType,
                     const std::string& body);
    // The same with the body read from `body` a piece at a time, and the reply's body handed
    // to `sink` as it arrives instead of returned.
    void post(const std::string& url, const std::string& contentType, BodySource& body,
              const BodySink& sink);

    // How far the body of the last request went: its bytes written to the connection and their
    // total. Set anew for every request; read after a failure, to tell a server that ended the
    // connection after the whole body from one that cut it off.
    const SendProgress& sendProgress() const { return progress_; }

    // What the server of the last request showed over TLS; null after a plain one.
    const TlsPeer* lastTlsPeer() const { return lastTlsPeer_ ? &*lastTlsPeer_ : nullptr; }

  private:
    void exchange(const std::string& url, const std::string& contentType, BodySource& body,
                  const BodySink& sink);
    HttpClientSettings settings_;
    SendProgress progress_;
    CookieJar cookies_;
    std::optional<TlsPeer> lastTlsPeer_;
};

}  // namespace platform
