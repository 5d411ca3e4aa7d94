// TLS on Linux: OpenSSL under Beast's ssl_stream. The host is checked inside OpenSSL's own
// verification, so that each refusal comes with its own verify result: an address by OpenSSL
// (X509_VERIFY_PARAM_set1_ip_asc), a name by the program's own rule (tls_rules.h), the same
// on every platform, from the verify callback.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "common/errors.h"
#include "http/byte_stream.h"
#include "http/tls_rules.h"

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

// The names a certificate gives for its host: its DNS entries, and its subject's common names.
std::vector<std::string> dnsNamesOf(X509* certificate) {
    std::vector<std::string> names;
    auto* entries = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (entries == nullptr) return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(entries); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries, i);
        if (entry->type != GEN_DNS) continue;
        const ASN1_STRING* name = entry->d.dNSName;
        // With its length: a NUL inside makes it no host's name.
        names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name)),
                           static_cast<std::size_t>(ASN1_STRING_length(name)));
    }
    GENERAL_NAMES_free(entries);
    return names;
}

std::vector<std::string> commonNamesOf(X509* certificate) {
    std::vector<std::string> names;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    for (int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); at >= 0;
         at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) {
        unsigned char* text = nullptr;
        const int size =
            ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
        if (size < 0) continue;
        names.emplace_back(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
        OPENSSL_free(text);
    }
    return names;
}

// The certificate whose check failed, and where in the chain it stands (0: the server's own).
struct Failed {
    TlsPeer certificate;
    int depth = 0;
};

// A refused certificate, with OpenSSL's reason.
[[noreturn]] void refuse(long verifyResult, const std::string& host, const TlsPeer& peer,
                         const Failed& failed) {
    CertificateFault fault = CertificateFault::kUntrusted;
    switch (verifyResult) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            fault = CertificateFault::kOtherHost;
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            fault = CertificateFault::kOutOfDate;
            break;
        default:
            break;
    }
    fail(certificateRefusal(fault, host, X509_verify_cert_error_string(verifyResult), peer,
                            failed.depth > 0 ? &failed.certificate : nullptr));
}

// A ca_file: its own reason when it cannot be read, rather than OpenSSL's.
void loadCaFile(ssl::context& context, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        fail("The CA file " + path + " cannot be read: " + std::strerror(errno) + ".");
    std::fclose(file);
    beast::error_code error;
    context.load_verify_file(path, error);
    if (error) fail("The CA file " + path + " cannot be read: it holds no PEM certificate.");
}

// A reply whose first bytes are no TLS record: a server without TLS on that port.
bool isNotTls(const beast::error_code& error) {
    return error.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_WRONG_VERSION_NUMBER;
}

// The server's refusal of every version this client offers, or this client's of the server's.
bool isProtocolRefusal(const beast::error_code& error) {
    if (error.category() != asio::error::get_ssl_category()) return false;
    switch (ERR_GET_REASON(static_cast<unsigned long>(error.value()))) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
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
        // Before the stream: its connection takes the context's versions when it is made.
        SSL_CTX_set_min_proto_version(context_.native_handle(), TLS1_2_VERSION);
        stream_.emplace(tcp, context_);
    }

    void handshake(const std::string& host, const std::string& caFile, TlsPeer& peer) {
        if (caFile.empty()) {
            beast::error_code ignored;  // without a store, every certificate is refused
            context_.set_default_verify_paths(ignored);
        } else {
            loadCaFile(context_, caFile);
        }
        SSL* connection = stream_->native_handle();
        beast::error_code notAddress;
        asio::ip::make_address(host, notAddress);
        const bool named = static_cast<bool>(notAddress);
        if (named ? SSL_set_tlsext_host_name(connection, host.c_str()) != 1
                  : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), host.c_str()) != 1)
            fail("Invalid host for TLS.");
        stream_->set_verify_mode(ssl::verify_peer);
        // Notes the server's certificate and the one that failed; adds the check of a host
        // name to OpenSSL's.
        Failed failed;
        stream_->set_verify_callback([&](bool preverified, ssl::verify_context& verify) {
            X509_STORE_CTX* store = verify.native_handle();
            if (peer.subject.empty()) {
                if (X509* own = X509_STORE_CTX_get0_cert(store)) record(own, peer);
            }
            const int depth = X509_STORE_CTX_get_error_depth(store);
            X509* certificate = X509_STORE_CTX_get_current_cert(store);
            if (!preverified) {
                failed.depth = depth;
                if (certificate != nullptr) record(certificate, failed.certificate);
                return false;
            }
            if (depth == 0 && named && certificate != nullptr &&
                !certificateNamesHost(dnsNamesOf(certificate), commonNamesOf(certificate), host)) {
                X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
                return false;
            }
            return true;
        });

        beast::error_code error;
        stream_->async_handshake(ssl::stream_base::client, [&](beast::error_code e) { error = e; });
        runIo_();
        if (!error) {
            peer.protocol = SSL_get_version(connection);
            return;
        }
        const long verifyResult = SSL_get_verify_result(connection);
        if (verifyResult != X509_V_OK) refuse(verifyResult, host, peer, failed);
        if (error == beast::error::timeout) fail("TLS handshake timed out.");
        if (isNotTls(error))
            fail("The server does not offer TLS 1.2 or newer (its reply is not TLS).");
        if (isProtocolRefusal(error)) fail(noSharedTlsVersion(true, error.message()));
        if (error == ssl::error::stream_truncated || error == asio::error::eof)
            fail("TLS handshake failed: the server closed the connection.");
        if (error == asio::error::connection_reset)
            fail("TLS handshake failed: the server closed the connection (" + error.message() +
                 ").");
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
