// TLS on Linux: OpenSSL under Beast's ssl_stream. The host name is checked inside OpenSSL's
// own verification (SSL_set1_host, or X509_VERIFY_PARAM_set1_ip_asc for an address), so that
// each refusal comes with its own verify result.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <ctime>
#include <optional>

#include "common/errors.h"
#include "http/byte_stream.h"

namespace platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;

[[noreturn]] void fail(const std::string& text) { throw du::NetworkError(text); }

std::string nameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return "";
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size > 0 ? size : 0));
    BIO_free(bio);
    return text;
}

std::int64_t secondsOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    using namespace std::chrono;
    const sys_days day = year(parts.tm_year + 1900) / month(parts.tm_mon + 1) / parts.tm_mday;
    const seconds since = day.time_since_epoch() + hours(parts.tm_hour) + minutes(parts.tm_min) +
                          seconds(parts.tm_sec);
    return since.count();
}

void record(X509* certificate, TlsPeer& peer) {
    peer.subject = nameText(X509_get_subject_name(certificate));
    peer.issuer = nameText(X509_get_issuer_name(certificate));
    peer.notBefore = secondsOf(X509_get0_notBefore(certificate));
    peer.notAfter = secondsOf(X509_get0_notAfter(certificate));
}

// The text of a refused certificate: the cause, OpenSSL's reason, the certificate.
[[noreturn]] void refuse(long verifyResult, const std::string& host, const TlsPeer& peer) {
    const std::string reason = X509_verify_cert_error_string(verifyResult);
    std::string cause;
    switch (verifyResult) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            cause = "The server's certificate is for another host than " + host;
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            cause = "The server's certificate has expired or is not yet valid";
            break;
        default:
            cause = "The server's certificate is not trusted";
            break;
    }
    fail(cause + " (" + reason + "): " + describeCertificate(peer) + ".");
}

bool isProtocolRefusal(const beast::error_code& error) {
    if (error.category() != asio::error::get_ssl_category()) return false;
    switch (ERR_GET_REASON(static_cast<unsigned long>(error.value()))) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
            return true;
        default:
            return false;
    }
}

class OpenSslStream final : public ByteStream {
  public:
    OpenSslStream(beast::tcp_stream& tcp, RunIo runIo)
        : context_(ssl::context::tls_client), runIo_(std::move(runIo)) {
        stream_.emplace(tcp, context_);
    }

    void handshake(const std::string& host, const std::string& caFile, TlsPeer& peer) {
        SSL_CTX* context = context_.native_handle();
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        beast::error_code error;
        if (caFile.empty()) {
            context_.set_default_verify_paths(error);
        } else {
            context_.load_verify_file(caFile, error);
            if (error) fail("The CA file " + caFile + " cannot be read: " + error.message() + ".");
        }
        stream_->set_verify_mode(ssl::verify_peer);
        // Only looks: the verdict stays OpenSSL's.
        stream_->set_verify_callback([&peer](bool preverified, ssl::verify_context& verify) {
            X509_STORE_CTX* store = verify.native_handle();
            if (X509_STORE_CTX_get_error_depth(store) == 0) {
                if (X509* certificate = X509_STORE_CTX_get_current_cert(store))
                    record(certificate, peer);
            }
            return preverified;
        });
        SSL* connection = stream_->native_handle();
        beast::error_code notAddress;
        asio::ip::make_address(host, notAddress);
        const bool named = notAddress ? SSL_set_tlsext_host_name(connection, host.c_str()) == 1 &&
                                            SSL_set1_host(connection, host.c_str()) == 1
                                      : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection),
                                                                      host.c_str()) == 1;
        if (!named) fail("Invalid host for TLS.");

        stream_->async_handshake(ssl::stream_base::client, [&](beast::error_code e) { error = e; });
        runIo_();
        if (!error) {
            peer.protocol = SSL_get_version(connection);
            return;
        }
        const long verifyResult = SSL_get_verify_result(connection);
        if (peer.subject.empty()) {
            if (X509* certificate = SSL_get1_peer_certificate(connection)) {
                record(certificate, peer);
                X509_free(certificate);
            }
        }
        if (verifyResult != X509_V_OK) refuse(verifyResult, host, peer);
        if (error == beast::error::timeout) fail("TLS handshake timed out.");
        if (isProtocolRefusal(error))
            fail("The server does not offer TLS 1.2 or newer (" + error.message() + ").");
        fail("TLS handshake failed: " + error.message());
    }

    std::size_t readSome(asio::mutable_buffer into, beast::error_code& error) override {
        std::size_t bytes = 0;
        stream_->async_read_some(into, [&](beast::error_code e, std::size_t n) {
            error = e;
            bytes = n;
        });
        runIo_();
        // Without close_notify, or with it: the reply's length tells whether it ended early.
        if (error == ssl::error::stream_truncated || error == asio::error::eof) error = {};
        return bytes;
    }

    void write(const std::vector<asio::const_buffer>& buffers, beast::error_code& error) override {
        asio::async_write(*stream_, buffers, [&](beast::error_code e, std::size_t) { error = e; });
        runIo_();
    }

  private:
    ssl::context context_;
    std::optional<beast::ssl_stream<beast::tcp_stream&>> stream_;
    RunIo runIo_;
};

}  // namespace

std::unique_ptr<ByteStream> tlsStream(beast::tcp_stream& tcp, RunIo runIo, const std::string& host,
                                      const std::string& caFile, TlsPeer& peer) {
    auto stream = std::make_unique<OpenSslStream>(tcp, std::move(runIo));
    stream->handshake(host, caFile, peer);
    return stream;
}

}  // namespace platform
