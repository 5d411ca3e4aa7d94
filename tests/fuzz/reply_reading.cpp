/*
 * Plays the server's side of one reply over a pair of connected local sockets, so that the
 * client's own exchange code reads the given bytes as if from a network. The bytes go in at one
 * end, which is then shut for sending; the exchange reads the head at the other, and afterHead
 * settles whether a redirect or a body follows.
 */
#include "tests/fuzz/reply_reading.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <thread>

#include "common/errors.h"
#include "http/basics.h"
#include "http/exchange.h"
#include "http/reply_head.h"
#include "http/request.h"
#include "http/url.h"

namespace platform {

using namespace net;

// Takes over the handle, which must not be closed elsewhere. It is a local socket labelled as TCP;
// stream reads and writes work alike on both.
void net::Exchange::adopt(tcp::socket::native_handle_type socket) {
    stream_.socket().assign(tcp::v4(), socket);
    bytes_ = plainStream(stream_, [this] { runIo(); });
}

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
        // Declared after the thread, so it is destroyed first: that closes its end and frees a
        // blocked write before the join.
        Exchange exchange(io, settings);
        exchange.adopt(ours.release());
        beast::error_code full;
        std::string_view rest = bytes;
        // Nobody reads yet, so a blocking write of a long reply would wait forever here.
        theirs.non_blocking(true);
        while (!rest.empty() && !full)
            rest.remove_prefix(theirs.write_some(asio::buffer(rest.data(), rest.size()), full));
        // Blocking again, or the write would give up at a full buffer. Errors are dropped because
        // the exchange may stop reading early.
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
        // Passed on as it is; the next handler turns other exceptions into this type, so callers
        // catch just one.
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
