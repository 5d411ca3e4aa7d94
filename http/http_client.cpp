/*
 * Carries a post from the caller's body to the end of the reply. The public overloads end in
 * postBody(), which separates the caller's own exceptions from network failures, around
 * exchange(), which does the work. That one loops over hops, with a new connection for each, until
 * afterHead() returns no next hop or something throws. The cookies and the last TLS peer belong to
 * the client and change during the call.
 */
#include "http/http_client.h"

#include <boost/asio/io_context.hpp>
#include <exception>
#include <utility>

#include "common/errors.h"
#include "http/exchange.h"
#include "http/reply_head.h"
#include "http/request.h"
#include "http/url.h"

namespace platform {

using namespace net;

namespace {

// What an error reply's body may say, kept for support: its first bytes.
constexpr std::size_t kErrorBodyBytes = 2048;

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

std::string HttpClient::post(const std::string& url, const std::string& contentType,
                             const std::string& body) {
    // The single piece is a view of `body`, which outlives the call, so the text is not copied
    // here.
    return post(url, contentType, std::vector<std::string_view>{body});
}

std::string HttpClient::post(const std::string& url, const std::string& contentType,
                             const std::vector<std::string_view>& body) {
    std::string reply;
    // A failure midway leaves through the exception, and the part gathered so far is lost with
    // `reply`.
    post(url, contentType, body, [&](std::string_view piece) { reply.append(piece); });
    return reply;
}

void HttpClient::post(const std::string& url, const std::string& contentType,
                      const std::vector<std::string_view>& body, const BodySink& sink) {
    // Exactly one of the two body pointers is set; exchange() tells the kinds apart by which one
    // is null.
    postBody(url, contentType, &body, nullptr, sink);
}

void HttpClient::post(const std::string& url, const std::string& contentType, BodySource& body,
                      const BodySink& sink) {
    postBody(url, contentType, nullptr, &body, sink);
}

void HttpClient::postBody(const std::string& url, const std::string& contentType,
                          const std::vector<std::string_view>* pieces, BodySource* source,
                          const BodySink& sink) {
    // Whatever breaks inside the exchange is the exchange's failure, reported as such; what
    // the caller's source or sink threw is the caller's.
    try {
        exchange(url, contentType, pieces, source, sink);
    } catch (const CallerFailure& failure) {
        // CallerFailure is only a carrier; rethrowing the stored pointer gives the caller the
        // original exception with its own type.
        std::rethrow_exception(failure.error);
    } catch (const du::NetworkError&) {
        // Passed on untouched, because the handler below keeps only the text and would drop the
        // status and Retry-After.
        throw;
    } catch (const std::exception& e) {
        throw du::NetworkError(e.what());
    }
}

void HttpClient::exchange(const std::string& url, const std::string& contentType,
                          const std::vector<std::string_view>* pieces, BodySource* source,
                          const BodySink& sink) {
    OutgoingBody::value_type outgoing;
    outgoing.source = source;
    if (pieces != nullptr) {
        // Empty pieces are skipped: "ab", "" and "c" become two buffers with a Content-Length of
        // 3.
        for (const std::string_view piece : *pieces)
            if (!piece.empty()) outgoing.pieces.emplace_back(piece.data(), piece.size());
    }
    Hop hop{parseUrl(url), http::verb::post};
    asio::io_context io;
    for (int redirects = 0;; ++redirects) {
        // A new connection for every request and every redirect hop.
        Exchange exchange(io, settings_);
        // Cleared before connecting, so that a failed connect does not leave the peer of an
        // earlier hop or request on show.
        lastTlsPeer_.reset();
        exchange.connect(hop.url);
        lastTlsPeer_ = exchange.tlsPeer();
        const std::string_view path = pathOf(hop.url.target);
        // Runs before the first POST too, so a source used earlier starts at its first byte; a hop
        // turned into a GET leaves it alone.
        if (hop.method == http::verb::post && source != nullptr) source->rewind();
        auto request = buildRequest(hop, settings_, contentType, outgoing,
                                    cookies_.header(hop.url.host, path));
        exchange.send(request, progress_);
        const ReplyHead head = exchange.receiveHead(settings_.maxHeaderLine);
        // Only wrapped here: the body is read if afterHead() refuses the status, while this hop's
        // connection is still open.
        const auto bodyStart = [&exchange] { return exchange.receiveBodyStart(kErrorBodyBytes); };
        if (auto next = afterHead(head, hop, redirects, settings_, cookies_, bodyStart)) {
            hop = std::move(*next);
            continue;
        }
        // Reached only with a status of 200-299, so the sink never receives the body of a redirect
        // or an error.
        exchange.receiveBody(sink);
        return;
    }
}

}  // namespace platform
