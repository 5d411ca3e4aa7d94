// What every part of the HTTP client uses: the Beast and Asio names, its one kind of failure,
// and a case-blind prefix test.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/errors.h"

namespace platform::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

[[noreturn]] inline void fail(const std::string& text) { throw du::NetworkError(text); }

inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           du::equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace platform::net
