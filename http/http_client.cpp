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

// A body held whole, handed over in one piece.
class HeldBody : public BodySource {
  public:
    explicit HeldBody(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void rewind() override { given_ = false; }
    std::string_view next() override {
        if (given_) return {};
        given_ = true;
        return bytes_;
    }

  private:
    std::string_view bytes_;
    bool given_ = false;
};

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

std::string HttpClient::post(const std::string& url, const std::string& contentType,
                             const std::string& body) {
    HeldBody held(body);
    std::string reply;
    post(url, contentType, held, [&](std::string_view piece) { reply.append(piece); });
    return reply;
}

void HttpClient::post(const std::string& url, const std::string& contentType, BodySource& body,
                      const BodySink& sink) {
    // Whatever breaks inside the exchange is the exchange's failure, reported as such; what
    // the caller's source or sink threw is the caller's.
    try {
        exchange(url, contentType, body, sink);
    } catch (const CallerFailure& failure) {
        std::rethrow_exception(failure.error);
    } catch (const du::NetworkError&) {
        throw;
    } catch (const std::exception& e) {
        throw du::NetworkError(e.what());
    }
}

void HttpClient::exchange(const std::string& url, const std::string& contentType, BodySource& body,
                          const BodySink& sink) {
    const OutgoingBody::value_type outgoing{&body};
    Hop hop{parseUrl(url), http::verb::post};
    asio::io_context io;
    for (int redirects = 0;; ++redirects) {
        // A new connection for every request and every redirect hop.
        Exchange exchange(io, settings_);
        lastTlsPeer_.reset();
        exchange.connect(hop.url);
        lastTlsPeer_ = exchange.tlsPeer();
        const std::string_view path = pathOf(hop.url.target);
        if (hop.method == http::verb::post) body.rewind();
        auto request = buildRequest(hop, settings_, contentType, outgoing,
                                    cookies_.header(hop.url.host, path));
        exchange.send(request, progress_);
        const ReplyHead head = exchange.receiveHead(settings_.maxHeaderLine);
        const auto bodyStart = [&exchange] { return exchange.receiveBodyStart(kErrorBodyBytes); };
        if (auto next = afterHead(head, hop, redirects, settings_, cookies_, bodyStart)) {
            hop = std::move(*next);
            continue;
        }
        exchange.receiveBody(sink);
        return;
    }
}

}  // namespace platform
