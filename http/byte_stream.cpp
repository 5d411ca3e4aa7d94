/*
 * Moves bytes over a bare TCP connection and puts certificates into words for messages. Each read
 * or write starts one asynchronous operation and then calls RunIo, which must not return before
 * the operation's handler has stored its result.
 */
#include "http/byte_stream.h"

#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>

namespace platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

class PlainStream final : public ByteStream {
  public:
    PlainStream(beast::tcp_stream& tcp, RunIo runIo) : tcp_(tcp), runIo_(std::move(runIo)) {}

    std::size_t readSome(asio::mutable_buffer into, beast::error_code& error) override {
        std::size_t bytes = 0;
        // The handler writes to this call's locals by reference, so it must have run before the
        // call returns.
        tcp_.async_read_some(into, [&](beast::error_code e, std::size_t n) {
            error = e;
            bytes = n;
        });
        runIo_();
        // Cleared so that the end of the stream reaches the caller as 0 bytes, not as a failed
        // read.
        if (error == asio::error::eof) error = {};
        return bytes;
    }

    void write(const std::vector<asio::const_buffer>& buffers, beast::error_code& error) override {
        asio::async_write(tcp_, buffers, [&](beast::error_code e, std::size_t) { error = e; });
        runIo_();
    }

  private:
    beast::tcp_stream& tcp_;
    RunIo runIo_;
};

}  // namespace

std::string utcDate(std::int64_t seconds) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so a moment before 1970 keeps its day: -1 gives 1969-12-31.
    const year_month_day day{floor<days>(sys_seconds(std::chrono::seconds(seconds)))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::unique_ptr<ByteStream> plainStream(beast::tcp_stream& tcp, RunIo runIo) {
    return std::make_unique<PlainStream>(tcp, std::move(runIo));
}

std::string describeCertificate(const TlsPeer& peer) {
    if (peer.subject.empty()) return "no certificate";
    return peer.subject + ", valid " + utcDate(peer.notBefore) + " to " + utcDate(peer.notAfter);
}

}  // namespace platform
