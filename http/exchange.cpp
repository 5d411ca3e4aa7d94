#include "http/exchange.h"

#include <algorithm>
#include <boost/beast/core.hpp>
#include <cstdint>
#include <sstream>
#include <utility>

namespace platform::net {

namespace {

// Bounds against a broken peer, far above any real reply: the header block as a whole
// (each line has its own, smaller limit) and the body.
constexpr std::size_t kHeaderBlockLimit = 4 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// A request body is written at most this much at a time, so that its progress can be told.
constexpr std::size_t kWriteChunk = 1024 * 1024;
// How long the body of a refused status is waited for: its text helps support, but the
// status alone already says that the request failed.
constexpr std::chrono::seconds kErrorBodyWait{5};
// How long a reply is looked for once the request could not be written whole: a server that
// refuses a body (too slow, too large) may have said so before it closed.
constexpr std::chrono::seconds kEarlyAnswerWait{2};

std::string secondsText(std::chrono::steady_clock::duration took) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Where a body stood when its writing broke off. How fast the server took it cannot be told
// from here (the sockets' buffers on the way hold megabytes); how soon the connection ended
// can: a server that bounds how slowly or how long a body may come ends it early.
std::string bodyCutAt(const SendProgress& progress, std::chrono::steady_clock::duration took) {
    return secondsText(took) + " into the request, " + std::to_string(progress.bodySent) + " of " +
           std::to_string(progress.bodyTotal) + " bytes of its body handed over";
}

}  // namespace

Exchange::Exchange(asio::io_context& io, const HttpClientSettings& settings)
    : io_(io),
      stream_(io),
      caFile_(settings.caFile),
      maxHeaderLine_(settings.maxHeaderLine),
      timeoutMs_(settings.readTimeoutMs),
      slowMs_(settings.slowReplyMs),
      slowBytes_(settings.slowReplyBytes),
      keepAliveBytes_(settings.keepAliveBytes),
      keepAliveTimeouts_(settings.keepAliveTimeouts),
      maxBody_(settings.maxBodyBytes),
      whileWaiting_(settings.whileWaiting),
      waitSlice_(std::max(settings.waitSliceMs, 1)),
      onProgress_(settings.onProgress) {}

void Exchange::connect(const Url& url) {
    beast::error_code error;
    tcp::resolver::results_type endpoints;
    tcp::resolver resolver(io_);
    resolver.async_resolve(url.host, std::to_string(url.port), tcp::resolver::numeric_service,
                           [&](beast::error_code e, tcp::resolver::results_type found) {
                               error = e;
                               endpoints = std::move(found);
                           });
    runIo();
    if (error) fail(error.message());
    armTimer();
    stream_.async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) { error = e; });
    runIo();
    if (error == beast::error::timeout) fail("Connect timed out.");
    if (error) fail(error.message());
    const auto run = [this] { runIo(); };
    if (url.tls) {
        // Nothing of the request, which carries the password, is written before the
        // server's certificate passed.
        armTimer();
        peer_.emplace();
        bytes_ = tlsStream(stream_, run, url.host, caFile_, *peer_);
    } else {
        bytes_ = plainStream(stream_, run);
    }
}

void Exchange::send(http::request<OutgoingBody>& request, SendProgress& progress) {
    // The header's bytes come first on the wire; what follows them is the body's.
    std::ostringstream header;
    header << request.base();
    std::uint64_t headerLeft = header.str().size();
    progress = {0, OutgoingBody::size(request.body())};
    progress_ = {.size = progress.bodyTotal};
    const auto started = std::chrono::steady_clock::now();
    const auto took = [&] { return std::chrono::steady_clock::now() - started; };
    http::request_serializer<OutgoingBody> serializer(request);
    while (!serializer.is_done()) {
        beast::error_code error;
        std::vector<asio::const_buffer> batch;
        std::size_t size = 0;
        serializer.next(error, [&](beast::error_code&, const auto& buffers) {
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                if (size == kWriteChunk) break;
                const std::size_t take = std::min(buffer.size(), kWriteChunk - size);
                batch.emplace_back(buffer.data(), take);
                size += take;
            }
        });
        if (error) fail(error.message());
        armTimer();
        bytes_->write(batch, error);
        if (error == beast::error::timeout) {
            fail("Write timed out: the server took none of the request for " +
                 std::to_string(timeoutMs_ / 1000) + " s; " + bodyCutAt(progress, took()) + ".");
        }
        if (error) sendBrokeOff(error.message() + "; " + bodyCutAt(progress, took()));
        serializer.consume(size);
        const std::uint64_t ofHeader = std::min<std::uint64_t>(headerLeft, size);
        headerLeft -= ofHeader;
        progress.bodySent += size - ofHeader;
        progress_.sent = progress.bodySent;
    }
    requestSentAt_ = std::chrono::steady_clock::now();
}

// A reply that came before the connection broke says more than the broken write: its status
// (408 for a body too slow, 413, a 503 with its Retry-After) is the error, the cut beside it.
void Exchange::sendBrokeOff(const std::string& cut) {
    const std::string what =
        "The connection broke off while the request was being sent (" + cut + ")";
    std::optional<ReplyHead> head;
    deadline_ = std::chrono::steady_clock::now() + kEarlyAnswerWait;
    try {
        head = receiveHead(maxHeaderLine_);
    } catch (const du::NetworkError&) {
        // Nothing readable came: the broken write is all there is to say.
    }
    if (!head) {
        fail(what +
             ", without a reply: ended early, as a server ends a body that comes too slowly or "
             "takes too long.");
    }
    throw du::NetworkError(head->statusLine + ", answered before the request's end. " + what + ".",
                           head->status, head->retryAfter, std::string());
}

ReplyHead Exchange::receiveHead(std::size_t maxHeaderLine) {
    const std::size_t headerSize = readHeaderBlock(maxHeaderLine);
    const std::string_view header(static_cast<const char*>(buffer_.data().data()), headerSize);
    parser_.header_limit(static_cast<std::uint32_t>(kHeaderBlockLimit));
    parser_.body_limit(maxBody_);
    beast::error_code error;
    const std::size_t used = parser_.put(asio::buffer(header.data(), header.size()), error);
    if (error == http::error::body_limit) failTooLarge();
    if ((error && error != http::error::need_more) || !parser_.is_header_done())
        fail("The reply is not HTTP.");
    ReplyHead head;
    head.statusLine = std::string(header.substr(0, header.find_first_of("\r\n")));
    buffer_.consume(used);
    const auto& message = parser_.get();
    head.status = message.result_int();
    const auto location = message[http::field::location];
    head.location.assign(location.data(), location.size());
    const auto retryAfter = message[http::field::retry_after];
    head.retryAfter.assign(retryAfter.data(), retryAfter.size());
    const auto [first, last] = message.equal_range(http::field::set_cookie);
    for (auto field = first; field != last; ++field)
        head.setCookies.emplace_back(field->value().data(), field->value().size());
    if (onProgress_ && requestSentAt_) {
        progress_.replied = true;
        onProgress_(progress_);
    }
    return head;
}

void Exchange::receiveBody(const BodySink& sink) {
    const BodySink watched = [&](std::string_view piece) {
        watchKeepAlive(piece);
        sink(piece);
    };
    parser_.get().body().sink = &watched;
    parser_.eager(true);
    while (!parser_.is_done()) {
        beast::error_code error;
        if (buffer_.size() > 0) {
            const std::size_t used = parser_.put(buffer_.data(), error);
            buffer_.consume(used);
            if (!answerBegun_ && keptAlive_ > keepAliveBytes_) fail("Read timed out.");
            if (!error && used > 0) continue;
            // The bytes held end inside a chunk's head or the like: more must come first.
            if (error == http::error::need_more) error = {};
        }
        if (!error && readSome("Broken reply body: ") == 0) parser_.put_eof(error);
        if (error == http::error::partial_message)
            fail("Connection closed before the reply's body ended.");
        if (error == http::error::body_limit) failTooLarge();
        if (error) fail("Broken reply body: " + error.message());
    }
}

std::string Exchange::receiveBody() {
    std::string body;
    receiveBody([&](std::string_view piece) { body.append(piece); });
    return body;
}

std::string Exchange::receiveBodyStart(std::size_t maxBytes) {
    deadline_ = std::chrono::steady_clock::now() + kErrorBodyWait;
    std::string body;
    struct Enough {};
    try {
        receiveBody([&](std::string_view piece) {
            body.append(piece);
            if (body.size() >= maxBytes) throw Enough{};
        });
    } catch (const CallerFailure&) {
        // The first maxBytes have come: the rest is not read.
    } catch (const du::NetworkError&) {
        // What came before the reply broke off is all there is.
    }
    parser_.get().body().sink = nullptr;
    if (body.size() > maxBytes) body.resize(maxBytes);
    return body;
}

std::size_t Exchange::readHeaderBlock(std::size_t maxHeaderLine) {
    HeaderScan scan(maxHeaderLine);
    for (;;) {
        if (readSome("") == 0)
            fail(buffer_.size() == 0 ? "Connection closed without a reply."
                                     : "Connection closed before the reply's headers ended.");
        const std::string_view bytes(static_cast<const char*>(buffer_.data().data()),
                                     buffer_.size());
        if (const auto size = scan.feed(bytes)) return *size;
        if (bytes.size() > kHeaderBlockLimit) fail("The reply's header block is too large.");
    }
}

// Zero at the end of the connection. Other errors fail with `context` before the text.
std::size_t Exchange::readSome(const std::string& context) {
    beast::error_code error;
    armTimer();
    const std::size_t bytes = bytes_->readSome(buffer_.prepare(kReadChunk), error);
    buffer_.commit(bytes);
    arrived(bytes);
    if (error == beast::error::timeout) fail("Read timed out.");
    if (error) fail(context + error.message());
    return bytes;
}

// Each step gets the whole time-out: "no data within that time" is the rule, so a server
// still working on its answer is waited for, and so is one that keeps the connection alive
// with white space before it, up to the keep-alive's own bound since the request went. Once
// the answer has begun, a step also ends with the current slow-reply window: an answer that
// drips a byte at a time would otherwise restart the time-out with every byte and hold the
// program for as long as it drips.
void Exchange::armTimer() {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    const auto earlier = [&](Clock::time_point end) {
        if (!deadline || end < *deadline) deadline = end;
    };
    if (timeoutMs_ > 0) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    if (windowStart_ && slowMs_ > 0) earlier(*windowStart_ + std::chrono::milliseconds(slowMs_));
    if (!answerBegun_ && requestSentAt_ && timeoutMs_ > 0 && keepAliveTimeouts_ > 0)
        earlier(*requestSentAt_ + std::chrono::milliseconds(timeoutMs_) * keepAliveTimeouts_);
    if (deadline_) earlier(*deadline_);
    if (deadline)
        stream_.expires_at(*deadline);
    else
        stream_.expires_never();
}

// Counts the answer's bytes: the first ones open a window, and every slowBytes_ that
// arrived in time open the next. What comes before the answer keeps no window.
void Exchange::arrived(std::size_t bytes) {
    if (bytes == 0 || !answerBegun_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!windowStart_) windowStart_ = now;
    windowBytes_ += bytes;
    if (windowBytes_ >= slowBytes_) {
        windowStart_ = now;
        windowBytes_ = 0;
    }
}

// The body as it is parsed: white space before its first other byte is the server keeping
// the connection alive; that byte begins the answer, and its first window.
void Exchange::watchKeepAlive(std::string_view piece) {
    if (answerBegun_) return;
    const std::size_t first = piece.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        keptAlive_ += piece.size();
        return;
    }
    keptAlive_ += first;
    answerBegun_ = true;
    windowStart_ = std::chrono::steady_clock::now();
    windowBytes_ = 0;
}

// The wait for the step's handlers; with a whileWaiting, in slices with it between them.
// The stream's expiry runs on the same io_context, so the time-outs are the same either way.
void Exchange::runIo() {
    io_.restart();
    if (!whileWaiting_ && !onProgress_) {
        io_.run();
        return;
    }
    for (;;) {
        io_.run_for(waitSlice_);
        if (io_.stopped()) return;
        reportProgress();
        if (whileWaiting_) whileWaiting_();
    }
}

void Exchange::reportProgress() {
    if (!onProgress_ || progress_.replied) return;
    if (requestSentAt_) {
        progress_.awaited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - *requestSentAt_);
    }
    onProgress_(progress_);
}

void Exchange::failTooLarge() const {
    fail("The reply is too large (more than " + std::to_string(maxBody_ >> 20) + " MB).");
}

}  // namespace platform::net
