// A request as Beast writes it: the method and target of one hop, the fields in the client's
// fixed order, and the body in pieces.
#pragma once

#include <algorithm>
#include <boost/beast/core/span.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/basics.h"
#include "http/http_client.h"
#include "http/url.h"

namespace platform::net {

// One request of a post: the first, or one that follows a redirect.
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

// The request of a hop: Host, then for a POST Content-Type and Content-Length, then Accept,
// Accept-Encoding, User-Agent and Cookie where they have a value.
http::request<PiecesBody> buildRequest(const Hop& hop, const HttpClientSettings& settings,
                                       const std::string& contentType,
                                       const std::vector<std::string_view>& body,
                                       const std::string& cookies);

}  // namespace platform::net
