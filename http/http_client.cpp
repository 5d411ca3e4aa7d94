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
        const auto bodyStart = [&exchange] { return exchange.receiveBodyStart(kErrorBodyBytes); };
        if (auto next = afterHead(head, hop, redirects, settings_, cookies_, bodyStart)) {
            hop = std::move(*next);
            continue;
        }
        return exchange.receiveBody();
    }
}

}  // namespace platform
