// A request as Beast writes it: the method and target of one hop, the fields in the client's
// fixed order, and the body a piece at a time.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "http/basics.h"
#include "http/http_client.h"
#include "http/url.h"

namespace platform::net {

// One request of a post: the first, or one that follows a redirect.
struct Hop {
    Url url;
    http::verb method = http::verb::post;
};

// What the caller of the client threw from a body source or a reply sink, carried through the
// exchange to be thrown again as it was (no network error is made of it).
struct CallerFailure {
    std::exception_ptr error;
};

// The request's body, read from its source a piece at a time and each piece written as it
// comes: a body held whole is one piece, a script a buffer's worth at a time. A GET has none.
struct OutgoingBody {
    struct value_type {
        BodySource* source = nullptr;
    };

    static std::uint64_t size(const value_type& body) {
        return body.source != nullptr ? body.source->size() : 0;
    }

    class writer {
      public:
        using const_buffers_type = asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
        void init(beast::error_code& error) { error = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& error) {
            error = {};
            if (body_.source == nullptr) return boost::none;
            std::string_view bytes;
            try {
                bytes = body_.source->next();
            } catch (...) {
                throw CallerFailure{std::current_exception()};
            }
            // Content-Length went first: a source that gives other than it announced would
            // leave the server waiting, or have the rest read as another request.
            const std::uint64_t size = body_.source->size();
            if (bytes.empty()) {
                if (given_ != size)
                    fail("The request's body ended after " + std::to_string(given_) + " of the " +
                         std::to_string(size) + " bytes announced.");
                return boost::none;
            }
            if (bytes.size() > size - given_)
                fail("The request's body ran past the " + std::to_string(size) +
                     " bytes announced.");
            given_ += bytes.size();
            return std::make_pair(asio::const_buffer(bytes.data(), bytes.size()), true);
        }

      private:
        const value_type& body_;
        std::uint64_t given_ = 0;
    };
};

// A reply's body handed to a sink as it is parsed, never held.
struct IncomingBody {
    struct value_type {
        const BodySink* sink = nullptr;
    };

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, beast::error_code& error) { error = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& error) {
            error = {};
            std::size_t used = 0;
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                if (body_.sink != nullptr) {
                    try {
                        (*body_.sink)({static_cast<const char*>(buffer.data()), buffer.size()});
                    } catch (...) {
                        throw CallerFailure{std::current_exception()};
                    }
                }
                used += buffer.size();
            }
            return used;
        }
        void finish(beast::error_code& error) { error = {}; }

      private:
        value_type& body_;
    };
};

// The request of a hop: Host, then for a POST Content-Type and Content-Length, then Accept,
// Accept-Encoding, User-Agent and Cookie where they have a value. A POST carries the body, and
// Content-Length is its size; a GET sends none.
http::request<OutgoingBody> buildRequest(const Hop& hop, const HttpClientSettings& settings,
                                         const std::string& contentType,
                                         const OutgoingBody::value_type& body,
                                         const std::string& cookies);

}  // namespace platform::net
