#include "platform/http_client.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <thread>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"
#include "platform/byte_stream.h"
#include "platform/http_reply.h"

namespace platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Bounds against a broken peer, far above any real reply: the header block as a whole
// (each line has its own, smaller limit) and the body.
constexpr std::size_t kHeaderBlockLimit = 4 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

[[noreturn]] void fail(const std::string& text) { throw du::NetworkError(text); }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && du::equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// ---------------------------------------------------------------------------------------------
// URLs

struct Url {
    bool tls = false;  // https://
    std::string host;
    unsigned port = 80;
    std::string target;  // path and query exactly as written, never decoded or encoded
};

constexpr std::string_view kScheme = "http://";
constexpr std::string_view kTlsScheme = "https://";

unsigned defaultPort(const Url& url) { return url.tls ? 443 : 80; }
std::string_view schemeOf(const Url& url) { return url.tls ? kTlsScheme : kScheme; }

unsigned parsePort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        fail("Invalid port in URL.");
    const unsigned port = static_cast<unsigned>(std::stoul(std::string(digits)));
    if (port == 0 || port > 65535) fail("Invalid port in URL.");
    return port;
}

// The target is everything after host and port, a "#" included: the gateway's percent
// encoding leaves "#" as it is, and the server must see the whole query. Error texts never
// quote the URL, since its query carries the password.
Url parseUrl(std::string_view text) {
    Url url;
    url.tls = startsWithNoCase(text, kTlsScheme);
    if (!url.tls && !startsWithNoCase(text, kScheme))
        fail("Only http:// and https:// URLs are supported.");
    text.remove_prefix(schemeOf(url).size());
    url.port = defaultPort(url);
    const auto authorityEnd = std::min(text.find_first_of("/?"), text.size());
    const std::string_view authority = text.substr(0, authorityEnd);
    url.target = std::string(text.substr(authorityEnd));
    if (url.target.empty() || url.target.front() != '/') url.target.insert(0, "/");
    if (authority.find('@') != std::string_view::npos)
        fail("User names in URLs are not supported.");
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (url.host.empty() || url.host.find_first_of(" \t\r\n#") != std::string::npos)
        fail("Invalid host in URL.");
    if (colon != std::string_view::npos) url.port = parsePort(authority.substr(colon + 1));
    return url;
}

std::string hostHeader(const Url& url) {
    return url.port == defaultPort(url) ? url.host : url.host + ":" + std::to_string(url.port);
}

std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// A Location header: absolute ("http://..."), absolute path ("/x") or relative to the
// directory of the current target.
Url resolveLocation(const Url& base, std::string_view location) {
    if (location.find("://") != std::string_view::npos) return parseUrl(location);
    Url next = base;
    if (location.starts_with('/')) {
        next.target = std::string(location);
    } else {
        const std::string_view path = pathOf(base.target);
        next.target = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
    }
    return next;
}

// ---------------------------------------------------------------------------------------------
// Cookie dates, read the tolerant way browsers read them: tokens in any order, the first
// that looks like a time, a day, a month and a year.

bool isDateDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool allDigits(std::string_view text, std::size_t minSize, std::size_t maxSize) {
    return text.size() >= minSize && text.size() <= maxSize &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::chrono::seconds> parseTimeOfDay(std::string_view token) {
    std::array<int, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto end = i + 1 < parts.size() ? token.find(':') : token.size();
        if (end == std::string_view::npos || !allDigits(token.substr(0, end), 1, 2)) return {};
        parts[i] = std::stoi(std::string(token.substr(0, end)));
        token.remove_prefix(std::min(end + 1, token.size()));
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return {};
    return std::chrono::hours(parts[0]) + std::chrono::minutes(parts[1]) +
           std::chrono::seconds(parts[2]);
}

std::optional<unsigned> parseMonth(std::string_view token) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (unsigned i = 0; i < kMonths.size(); ++i)
        if (startsWithNoCase(token, kMonths[i])) return i + 1;
    return {};
}

// Whole seconds hold any four-digit year; the clock's own duration (nanoseconds) ends in
// 2262, and a cookie dated past it must still count as expiring in the future.
std::optional<std::chrono::sys_seconds> parseCookieDate(std::string_view text) {
    std::optional<std::chrono::seconds> time;
    std::optional<unsigned> day, month;
    std::optional<int> year;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
        std::size_t end = pos;
        while (end < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[end]))) ++end;
        const std::string_view token = text.substr(pos, end - pos);
        pos = end;
        if (token.empty()) continue;
        if (!time && (time = parseTimeOfDay(token))) continue;
        if (!day && allDigits(token, 1, 2)) {
            day = static_cast<unsigned>(std::stoi(std::string(token)));
            continue;
        }
        if (!month && (month = parseMonth(token))) continue;
        if (!year && allDigits(token, 2, 4)) {
            year = std::stoi(std::string(token));
            if (*year < 70)
                *year += 2000;
            else if (*year < 100)
                *year += 1900;
        }
    }
    if (!time || !day || !month || !year) return {};
    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{*month},
                                           std::chrono::day{*day}};
    if (!date.ok()) return {};
    return std::chrono::sys_days{date} + *time;
}

// The moment an expiry is compared with. An expiry is a whole second, so it has passed
// exactly when it is not after `now` cut to the second.
std::chrono::sys_seconds wholeSeconds(CookieJar::Clock::time_point now) {
    return std::chrono::floor<std::chrono::seconds>(now);
}

bool pathMatches(std::string_view cookiePath, std::string_view requestPath) {
    if (!requestPath.starts_with(cookiePath)) return false;
    return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') ||
           requestPath[cookiePath.size()] == '/';
}

std::string_view defaultCookiePath(std::string_view requestPath) {
    const auto slash = requestPath.rfind('/');
    return (slash == 0 || slash == std::string_view::npos) ? "/" : requestPath.substr(0, slash);
}

// ---------------------------------------------------------------------------------------------
// One request and its reply over one connection.

// Finds the blank line that ends a reply's header block, checking each line as the bytes
// arrive, so that an over-long line fails without waiting for the rest of it.
class HeaderScan {
  public:
    explicit HeaderScan(std::size_t maxLine) : maxLine_(maxLine) {}

    // The length of the header block once `bytes` hold its blank line.
    std::optional<std::size_t> feed(std::string_view bytes) {
        for (; scanned_ < bytes.size(); ++scanned_) {
            if (bytes[scanned_] != '\n') continue;
            std::size_t length = scanned_ - lineStart_;
            if (length > 0 && bytes[scanned_ - 1] == '\r') --length;
            check(length);
            lineStart_ = scanned_ + 1;
            if (length == 0) return lineStart_;
        }
        // The open line may end with the CR of its CR LF.
        if (bytes.size() - lineStart_ > maxLine_ + 1) check(bytes.size() - lineStart_);
        return {};
    }

  private:
    void check(std::size_t lineLength) const {
        if (lineLength > maxLine_)
            fail("A reply header line is longer than " + std::to_string(maxLine_) + " bytes.");
    }

    std::size_t maxLine_;
    std::size_t lineStart_ = 0;
    std::size_t scanned_ = 0;
};

struct ReplyHead {
    unsigned status = 0;
    std::string statusLine;  // as received, without its CR LF
    std::string location;
    std::vector<std::string> setCookies;
};

// Beast's blocking calls have no time-outs, so every step runs asynchronously on the
// client's own io_context with the stream's expiry, and the caller waits on run().
class Exchange {
  public:
    Exchange(asio::io_context& io, const HttpClientSettings& settings)
        : io_(io),
          stream_(io),
          caFile_(settings.caFile),
          timeoutMs_(settings.readTimeoutMs),
          slowMs_(settings.slowReplyMs),
          slowBytes_(settings.slowReplyBytes),
          maxBody_(settings.maxBodyBytes),
          whileWaiting_(settings.whileWaiting),
          waitSlice_(std::max(settings.waitSliceMs, 1)) {}

    void connect(const Url& url) {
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
        stream_.async_connect(endpoints,
                              [&](beast::error_code e, const tcp::endpoint&) { error = e; });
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

    // A connection made elsewhere: the reading of a reply from bytes.
    void adopt(tcp::socket::native_handle_type socket) {
        stream_.socket().assign(tcp::v4(), socket);
        bytes_ = plainStream(stream_, [this] { runIo(); });
    }

    // What the server showed of itself over TLS; nothing over plain HTTP.
    const std::optional<TlsPeer>& tlsPeer() const { return peer_; }

    // The request's bytes as Beast writes them, handed to the byte stream a batch at a time.
    template <class Body>
    void send(http::request<Body>& request) {
        http::request_serializer<Body> serializer(request);
        while (!serializer.is_done()) {
            beast::error_code error;
            std::vector<asio::const_buffer> batch;
            std::size_t size = 0;
            serializer.next(error, [&](beast::error_code&, const auto& buffers) {
                for (const auto buffer : beast::buffers_range_ref(buffers)) {
                    batch.push_back(buffer);
                    size += buffer.size();
                }
            });
            if (error) fail(error.message());
            armTimer();
            bytes_->write(batch, error);
            if (error == beast::error::timeout) fail("Write timed out.");
            if (error) fail(error.message());
            serializer.consume(size);
        }
    }

    ReplyHead receiveHead(std::size_t maxHeaderLine) {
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
        const auto [first, last] = message.equal_range(http::field::set_cookie);
        for (auto field = first; field != last; ++field)
            head.setCookies.emplace_back(field->value().data(), field->value().size());
        return head;
    }

    // A body without Content-Length runs to the end of the connection; chunks are decoded.
    std::string receiveBody() {
        parser_.eager(true);
        while (!parser_.is_done()) {
            beast::error_code error;
            if (buffer_.size() > 0) {
                const std::size_t used = parser_.put(buffer_.data(), error);
                buffer_.consume(used);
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
        return parser_.release().body();
    }

  private:
    std::size_t readHeaderBlock(std::size_t maxHeaderLine) {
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
    std::size_t readSome(const std::string& context) {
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
    // still working on its answer is waited for. Once the reply has started, a step also ends
    // with the current slow-reply window: a reply that drips a byte at a time would otherwise
    // restart the time-out with every byte and hold the program for as long as it drips.
    void armTimer() {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> deadline;
        if (timeoutMs_ > 0) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
        if (windowStart_ && slowMs_ > 0) {
            const auto windowEnd = *windowStart_ + std::chrono::milliseconds(slowMs_);
            if (!deadline || windowEnd < *deadline) deadline = windowEnd;
        }
        if (deadline)
            stream_.expires_at(*deadline);
        else
            stream_.expires_never();
    }

    // Counts the reply's bytes: the first ones open a window, and every slowBytes_ that
    // arrived in time open the next.
    void arrived(std::size_t bytes) {
        if (bytes == 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (!windowStart_) windowStart_ = now;
        windowBytes_ += bytes;
        if (windowBytes_ >= slowBytes_) {
            windowStart_ = now;
            windowBytes_ = 0;
        }
    }

    // The wait for the step's handlers; with a whileWaiting, in slices with it between them.
    // The stream's expiry runs on the same io_context, so the time-outs are the same either way.
    void runIo() {
        io_.restart();
        if (!whileWaiting_) {
            io_.run();
            return;
        }
        for (;;) {
            io_.run_for(waitSlice_);
            if (io_.stopped()) return;
            whileWaiting_();
        }
    }

    [[noreturn]] void failTooLarge() const {
        fail("The reply is too large (more than " + std::to_string(maxBody_ >> 20) + " MB).");
    }

    asio::io_context& io_;
    beast::tcp_stream stream_;
    std::unique_ptr<ByteStream> bytes_;
    std::string caFile_;
    std::optional<TlsPeer> peer_;
    int timeoutMs_;
    int slowMs_;
    std::size_t slowBytes_;
    std::uint64_t maxBody_;
    std::function<void()> whileWaiting_;
    std::chrono::milliseconds waitSlice_;
    std::optional<std::chrono::steady_clock::time_point> windowStart_;
    std::size_t windowBytes_ = 0;
    beast::flat_buffer buffer_;
    http::response_parser<http::string_body> parser_;
};

// ---------------------------------------------------------------------------------------------
// Redirects

struct RedirectRule {
    unsigned status;
    bool becomesGet;
};

constexpr RedirectRule kRedirectRules[] = {
    {301, true}, {302, true}, {303, true}, {307, false}, {308, false},
};

const RedirectRule* redirectRule(unsigned status) {
    for (const auto& rule : kRedirectRules)
        if (rule.status == status) return &rule;
    return nullptr;
}

struct Hop {
    Url url;
    http::verb method = http::verb::post;
};

// A request body of several pieces sent one after another in gathered writes, without
// joining them (a script of many megabytes is sent from where it lies). The pieces are handed
// to the writer a few dozen at a time: a write takes at most that many buffers at once, and
// a script cut at each of its many "%%" would otherwise be walked again at every write.
struct PiecesBody {
    using value_type = std::vector<asio::const_buffer>;

    static std::uint64_t size(const value_type& pieces) {
        std::uint64_t total = 0;
        for (const auto& piece : pieces) total += piece.size();
        return total;
    }

    class writer {
      public:
        using const_buffers_type = boost::beast::span<const asio::const_buffer>;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& pieces)
            : pieces_(pieces) {}
        void init(beast::error_code& error) { error = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& error) {
            error = {};
            if (next_ >= pieces_.size()) return boost::none;
            constexpr std::size_t kBatch = 64;
            const std::size_t count = std::min(kBatch, pieces_.size() - next_);
            const const_buffers_type batch(pieces_.data() + next_, count);
            next_ += count;
            return std::make_pair(batch, next_ < pieces_.size());
        }

      private:
        const value_type& pieces_;
        std::size_t next_ = 0;
    };
};

http::request<PiecesBody> buildRequest(const Hop& hop, const HttpClientSettings& settings,
                                       const std::string& contentType,
                                       const std::vector<std::string_view>& body,
                                       const std::string& cookies) {
    http::request<PiecesBody> request{hop.method, hop.url.target, 10};
    // Fields go out in the order they are set.
    request.set(http::field::host, hostHeader(hop.url));
    if (hop.method == http::verb::post) {
        if (!contentType.empty()) request.set(http::field::content_type, contentType);
        std::size_t length = 0;
        for (const std::string_view piece : body) {
            length += piece.size();
            if (!piece.empty()) request.body().emplace_back(piece.data(), piece.size());
        }
        request.set(http::field::content_length, std::to_string(length));
    }
    const std::pair<http::field, const std::string&> optional[] = {
        {http::field::accept, settings.accept},
        {http::field::accept_encoding, settings.acceptEncoding},
        {http::field::user_agent, settings.userAgent},
        {http::field::cookie, cookies},
    };
    for (const auto& [field, value] : optional)
        if (!value.empty()) request.set(field, value);
    return request;
}

// What the head of a reply asks of the client: its cookies kept, and the next hop when it
// redirects. A final status outside 200-299 fails with its status line.
std::optional<Hop> afterHead(const ReplyHead& head, const Hop& hop, int redirects,
                             const HttpClientSettings& settings, CookieJar& cookies) {
    const std::string_view path = pathOf(hop.url.target);
    for (const auto& setCookie : head.setCookies) cookies.take(hop.url.host, path, setCookie);
    const RedirectRule* rule = redirectRule(head.status);
    if (settings.handleRedirects && rule != nullptr && !head.location.empty()) {
        if (redirects >= settings.maxRedirects)
            fail("Too many redirects (more than " + std::to_string(settings.maxRedirects) + ").");
        Hop next{resolveLocation(hop.url, head.location),
                 rule->becomesGet ? http::verb::get : hop.method};
        // The request carries the password: once on TLS, never off it.
        if (hop.url.tls && !next.url.tls) fail("A redirect from https:// to http:// is refused.");
        return next;
    }
    if (head.status < 200 || head.status > 299) fail(head.statusLine);
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void CookieJar::take(std::string_view host, std::string_view requestPath,
                     std::string_view setCookie, Clock::time_point now) {
    const std::string_view pair = setCookie.substr(0, setCookie.find(';'));
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    Cookie cookie{std::string(host), std::string(defaultCookiePath(requestPath)),
                  std::string(du::trimSpaces(pair.substr(0, equals))),
                  std::string(du::trimSpaces(pair.substr(equals + 1))), std::nullopt};
    if (cookie.name.empty()) return;

    std::optional<std::chrono::sys_seconds> maxAge;
    for (std::size_t pos = pair.size(); pos < setCookie.size();) {
        const auto end = std::min(setCookie.find(';', pos + 1), setCookie.size());
        const std::string_view attribute = setCookie.substr(pos + 1, end - pos - 1);
        pos = end;
        const auto eq = attribute.find('=');
        const std::string_view name = du::trimSpaces(attribute.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos
                                           ? std::string_view{}
                                           : du::trimSpaces(attribute.substr(eq + 1));
        if (du::equalsIgnoringAsciiCase(name, "path") && value.starts_with('/')) {
            cookie.path = std::string(value);
        } else if (du::equalsIgnoringAsciiCase(name, "expires")) {
            if (const auto date = parseCookieDate(value)) cookie.expires = date;
        } else if (du::equalsIgnoringAsciiCase(name, "max-age") && !value.empty()) {
            const bool negative = value.front() == '-';
            const std::string_view digits = negative ? value.substr(1) : value;
            if (!allDigits(digits, 1, 18)) continue;
            const long long seconds = std::stoll(std::string(digits));
            maxAge = (negative || seconds == 0) ? std::chrono::sys_seconds::min()
                                                : wholeSeconds(now) + std::chrono::seconds(seconds);
        }
    }
    if (maxAge) cookie.expires = maxAge;  // Max-Age wins over Expires

    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& held) {
        return du::equalsIgnoringAsciiCase(held.host, cookie.host) && held.path == cookie.path &&
               held.name == cookie.name;
    });
    const bool expired = cookie.expires && *cookie.expires <= wholeSeconds(now);
    if (same == cookies_.end()) {
        if (!expired) cookies_.push_back(std::move(cookie));
    } else if (expired) {
        cookies_.erase(same);
    } else {
        *same = std::move(cookie);
    }
}

std::string CookieJar::header(std::string_view host, std::string_view requestPath,
                              Clock::time_point now) const {
    std::vector<const Cookie*> matching;
    for (const auto& cookie : cookies_)
        if (du::equalsIgnoringAsciiCase(cookie.host, host) && pathMatches(cookie.path, requestPath) &&
            !(cookie.expires && *cookie.expires <= wholeSeconds(now)))
            matching.push_back(&cookie);
    // The longer path first, as browsers send them.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        return a->path.size() > b->path.size();
    });
    std::string text;
    for (const Cookie* cookie : matching) {
        if (!text.empty()) text += "; ";
        text += cookie->name + "=" + cookie->value;
    }
    return text;
}

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

std::string HttpClient::post(const std::string& url, const std::string& contentType,
                             const std::string& body) {
    return post(url, contentType, std::vector<std::string_view>{body});
}

std::string HttpClient::post(const std::string& url, const std::string& contentType,
                             const std::vector<std::string_view>& body) {
    // Whatever breaks inside the exchange is the exchange's failure, reported as such.
    try {
        return exchange(url, contentType, body);
    } catch (const du::NetworkError&) {
        throw;
    } catch (const std::exception& e) {
        throw du::NetworkError(e.what());
    }
}

std::string HttpClient::exchange(const std::string& url, const std::string& contentType,
                                 const std::vector<std::string_view>& body) {
    Hop hop{parseUrl(url), http::verb::post};
    asio::io_context io;
    for (int redirects = 0;; ++redirects) {
        // A new connection for every request and every redirect hop.
        Exchange exchange(io, settings_);
        lastTlsPeer_.reset();
        exchange.connect(hop.url);
        lastTlsPeer_ = exchange.tlsPeer();
        const std::string_view path = pathOf(hop.url.target);
        auto request =
            buildRequest(hop, settings_, contentType, body, cookies_.header(hop.url.host, path));
        exchange.send(request);
        const ReplyHead head = exchange.receiveHead(settings_.maxHeaderLine);
        if (auto next = afterHead(head, hop, redirects, settings_, cookies_)) {
            hop = std::move(*next);
            continue;
        }
        return exchange.receiveBody();
    }
}

// ---------------------------------------------------------------------------------------------

ReplyReading readReply(const std::string& url, std::string_view bytes, int redirects,
                       const HttpClientSettings& settings, CookieJar& cookies) {
#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
    namespace local = asio::local;
    try {
        const Hop hop{parseUrl(url), http::verb::post};
        asio::io_context io;
        local::stream_protocol::socket ours(io), theirs(io);
        local::connect_pair(ours, theirs);
        // What fits the socket's buffer is written at once. The rest of a longer reply is
        // written by a thread of its own, joined after the exchange closed its end, so that
        // the write never hangs.
        std::jthread peer;
        Exchange exchange(io, settings);
        exchange.adopt(ours.release());
        beast::error_code full;
        std::string_view rest = bytes;
        theirs.non_blocking(true);
        while (!rest.empty() && !full)
            rest.remove_prefix(theirs.write_some(asio::buffer(rest.data(), rest.size()), full));
        const auto writeRest = [&theirs, rest] {
            beast::error_code ignored;
            theirs.non_blocking(false, ignored);
            asio::write(theirs, asio::buffer(rest.data(), rest.size()), ignored);
            theirs.shutdown(asio::socket_base::shutdown_send, ignored);
        };
        if (rest.empty())
            writeRest();
        else
            peer = std::jthread(writeRest);
        const ReplyHead head = exchange.receiveHead(settings.maxHeaderLine);
        ReplyReading reading{head.status, {}, {}};
        if (const auto next = afterHead(head, hop, redirects, settings, cookies))
            reading.redirectTo =
                std::string(schemeOf(next->url)) + hostHeader(next->url) + next->url.target;
        else
            reading.body = exchange.receiveBody();
        return reading;
    } catch (const du::NetworkError&) {
        throw;
    } catch (const std::exception& e) {
        throw du::NetworkError(e.what());
    }
#else
    (void)url, (void)bytes, (void)redirects, (void)settings, (void)cookies;
    fail("Replies are read from bytes only where the system has local sockets.");
#endif
}

}  // namespace platform
