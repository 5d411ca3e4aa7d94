// TLS on Windows: Schannel through SSPI, the records carried over the client's tcp_stream so
// that every wait keeps the exchange's expiry. Schannel is told not to judge the server's
// certificate (SCH_CRED_MANUAL_CRED_VALIDATION): the program does (schannel_certificate.cpp),
// after the handshake and before anything is written.
#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstring>

#include "common/errors.h"
#include "http/byte_stream.h"
#include "http/schannel.h"
#include "http/tls_rules.h"

namespace platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace schannel;

class SchannelStream final : public ByteStream {
  public:
    SchannelStream(beast::tcp_stream& tcp, RunIo runIo) : tcp_(tcp), runIo_(std::move(runIo)) {}

    ~SchannelStream() override {
        if (haveContext_) DeleteSecurityContext(&context_);
        if (haveCredentials_) FreeCredentialsHandle(&credentials_);
    }

    void handshake(const std::string& host, const std::string& caFile, TlsPeer& peer) {
        host_ = host;
        const Store trusted = caFile.empty() ? nullptr : loadCaFile(caFile);
        acquireCredentials();
        negotiate(host);
        // Whatever the credentials asked for: Wine, given the newer ones, settles on TLS 1.0 or
        // 1.1 with a server that offers nothing newer. Refused before anything is written.
        SecPkgContext_ConnectionInfo connection{};
        if (QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &connection) !=
            SEC_E_OK)
            fail("TLS handshake failed: Schannel names no protocol.");
        peer.protocol = protocolName(connection.dwProtocol);
        tls13_ = (connection.dwProtocol & SP_PROT_TLS1_3) != 0;
        if ((connection.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0)
            fail(noSharedTlsVersion(offersTls13_, "the server chose " + peer.protocol));

        const CERT_CONTEXT* shown = nullptr;
        const SECURITY_STATUS status =
            QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &shown);
        const Certificate certificate(shown);
        if (status != SEC_E_OK || !certificate)
            refuse(status != SEC_E_OK ? status : SEC_E_NO_CREDENTIALS, host, peer);
        record(*certificate, peer);
        Failed failed;
        if (const long refusal = judge(*certificate, host, trusted.get(), failed))
            refuse(refusal, host, peer, failed);

        if (QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK)
            fail("TLS handshake failed: no record sizes.");
    }

    std::size_t readSome(asio::mutable_buffer into, beast::error_code& error) override {
        while (plainAt_ == plain_.size() && !ended_) {
            if (!received_.empty() && open(error)) continue;
            if (error) return 0;
            // Without close_notify, or in a record cut short: the reply's length tells
            // whether it ended early.
            if (receive(error) == 0) ended_ = true;
            if (error) return 0;
        }
        const std::size_t size = std::min(into.size(), plain_.size() - plainAt_);
        std::memcpy(into.data(), plain_.data() + plainAt_, size);
        plainAt_ += size;
        return size;
    }

    // The bytes in records as full as Schannel allows, each sent once it is sealed.
    void write(const std::vector<asio::const_buffer>& buffers, beast::error_code& error) override {
        const std::size_t room = sizes_.cbMaximumMessage;
        sealed_.resize(sizes_.cbHeader + room + sizes_.cbTrailer);
        std::size_t filled = 0;
        for (const asio::const_buffer& buffer : buffers) {
            const char* data = static_cast<const char*>(buffer.data());
            for (std::size_t left = buffer.size(); left > 0;) {
                const std::size_t size = std::min(left, room - filled);
                std::memcpy(sealed_.data() + sizes_.cbHeader + filled, data, size);
                filled += size;
                data += size;
                left -= size;
                if (filled < room) continue;
                if (!seal(filled, error)) return;
                filled = 0;
            }
        }
        if (filled > 0) seal(filled, error);
    }

  private:
    // TLS 1.3 and 1.2 where Schannel takes the newer credentials (Windows 10 1809 and later),
    // else TLS 1.2 by the older ones: older Windows leaves TLS 1.2 out of its defaults and
    // refuses the newer structure outright. Which of them the system really offers, it says.
    void acquireCredentials() {
        constexpr DWORD kOffered = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
        TLS_PARAMETERS parameters{};
        parameters.grbitDisabledProtocols = ~kOffered;
        SCH_CREDENTIALS newer{};
        newer.dwVersion = SCH_CREDENTIALS_VERSION;
        newer.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        newer.cTlsParameters = 1;
        newer.pTlsParameters = &parameters;
        SECURITY_STATUS status = AcquireCredentialsHandleA(
            nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &newer,
            nullptr, nullptr, &credentials_, nullptr);
        DWORD offered = kOffered;
        if (status != SEC_E_OK) {
            SCHANNEL_CRED older{};
            older.dwVersion = SCHANNEL_CRED_VERSION;
            older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
            older.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
            status = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A),
                                               SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr,
                                               nullptr, &credentials_, nullptr);
            offered = SP_PROT_TLS1_2_CLIENT;
        }
        if (status != SEC_E_OK)
            fail("TLS 1.2 is not available on this machine (" + reason(status) + ").");
        haveCredentials_ = true;
        SecPkgCred_SupportedProtocols supported{};
        if (QueryCredentialsAttributesA(&credentials_, SECPKG_ATTR_SUPPORTED_PROTOCOLS,
                                        &supported) == SEC_E_OK)
            offered &= supported.grbitProtocol;
        offersTls13_ = (offered & SP_PROT_TLS1_3_CLIENT) != 0;
    }

    // The handshake, to its end: what the server sent beyond it stays in received_.
    // From the start (`first`), or after the handshake with what the server sent since.
    void negotiate(const std::string& host, bool first = true) {
        const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                             ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
        // The server name goes out as SNI, which an address must not be.
        const bool named = !addressOf(host);
        char* target = named ? const_cast<char*>(host.c_str()) : nullptr;
        for (;; first = false) {
            SecBuffer in[2] = {
                {static_cast<unsigned long>(received_.size()), SECBUFFER_TOKEN, received_.data()},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
            unsigned long attributes = 0;
            const SECURITY_STATUS status = InitializeSecurityContextA(
                &credentials_, first ? nullptr : &context_, target, wanted, 0, 0,
                first ? nullptr : &inDesc, 0, first ? &context_ : nullptr, &outDesc, &attributes,
                nullptr);
            const ContextBuffer token(out[0].pvBuffer);
            if (first && !FAILED(status)) haveContext_ = true;
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                receiveInHandshake();
                continue;
            }
            if (token && out[0].cbBuffer > 0) {
                beast::error_code error;
                send(token.get(), out[0].cbBuffer, error);
                if (error) handshakeBroke(error);
            }
            if (FAILED(status)) {
                if (isProtocolRefusal(status) || serverRefusedVersion(received_))
                    fail(noSharedTlsVersion(offersTls13_, reason(status)));
                fail("TLS handshake failed: " + reason(status) + ".");
            }
            if (!first) {
                const std::size_t extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
                received_.erase(received_.begin(), received_.end() - extra);
            }
            if (status == SEC_E_OK) return;
            if (status == SEC_I_INCOMPLETE_CREDENTIALS)
                fail("TLS handshake failed: the server asks for a client certificate.");
            if (received_.empty()) receiveInHandshake();
        }
    }

    void receiveInHandshake() {
        beast::error_code error;
        const std::size_t bytes = receive(error);
        if (error) handshakeBroke(error);
        if (!beginsAsTls(received_))
            fail("The server does not offer TLS 1.2 or newer (its reply is not TLS).");
        if (bytes == 0) fail("TLS handshake failed: the server closed the connection.");
    }

    [[noreturn]] void handshakeBroke(const beast::error_code& error) {
        if (error == beast::error::timeout) fail("TLS handshake timed out.");
        if (error == asio::error::connection_reset || error == asio::error::connection_aborted)
            fail("TLS handshake failed: the server closed the connection (" + error.message() +
                 ").");
        fail("TLS handshake failed: " + error.message());
    }

    // One record of received_ opened into plain_; false when it has not fully arrived.
    bool open(beast::error_code& error) {
        SecBuffer parts[4] = {
            {static_cast<unsigned long>(received_.size()), SECBUFFER_DATA, received_.data()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, parts};
        const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
        if (status == SEC_I_RENEGOTIATE && tls13_) {
            // TLS 1.3 sends messages after the handshake (session tickets, key updates):
            // Schannel hands them back to the handshake, and the reading goes on after them.
            // A renegotiation of TLS 1.2 stays an error.
            for (const SecBuffer& part : parts) {
                if (part.BufferType != SECBUFFER_EXTRA) continue;
                const char* bytes = static_cast<const char*>(part.pvBuffer);
                received_.assign(bytes, bytes + part.cbBuffer);
                negotiate(host_, false);
                return true;
            }
            received_.clear();
            negotiate(host_, false);
            return true;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED) {
            error = schannelError(status);
            return false;
        }
        plain_.clear();
        plainAt_ = 0;
        std::size_t extra = 0;
        for (const SecBuffer& part : parts) {
            const char* bytes = static_cast<const char*>(part.pvBuffer);
            if (part.BufferType == SECBUFFER_DATA) plain_.assign(bytes, bytes + part.cbBuffer);
            if (part.BufferType == SECBUFFER_EXTRA) extra = part.cbBuffer;
        }
        // close_notify: Windows says so; Wine hands over an empty record instead.
        if (status == SEC_I_CONTEXT_EXPIRED || plain_.empty()) ended_ = true;
        received_.erase(received_.begin(), received_.end() - extra);
        return true;
    }

    // Seals the `size` bytes after the header room of sealed_ and sends the record.
    bool seal(std::size_t size, beast::error_code& error) {
        char* start = sealed_.data();
        SecBuffer parts[4] = {
            {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, start},
            {static_cast<unsigned long>(size), SECBUFFER_DATA, start + sizes_.cbHeader},
            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, start + sizes_.cbHeader + size},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, parts};
        const SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
        if (status != SEC_E_OK) {
            error = schannelError(status);
            return false;
        }
        // The trailer may be shorter than its room: the record's parts are sent as they lie.
        const std::vector<asio::const_buffer> record = {
            asio::buffer(parts[0].pvBuffer, parts[0].cbBuffer),
            asio::buffer(parts[1].pvBuffer, parts[1].cbBuffer),
            asio::buffer(parts[2].pvBuffer, parts[2].cbBuffer)};
        asio::async_write(tcp_, record, [&](beast::error_code e, std::size_t) { error = e; });
        runIo_();
        return !error;
    }

    void send(const void* data, std::size_t size, beast::error_code& error) {
        asio::async_write(tcp_, asio::buffer(data, size),
                          [&](beast::error_code e, std::size_t) { error = e; });
        runIo_();
    }

    // Appends what arrives to received_; 0 at the end of the connection.
    std::size_t receive(beast::error_code& error) {
        constexpr std::size_t kChunk = 16 * 1024 + 512;  // a whole record, most often
        const std::size_t before = received_.size();
        received_.resize(before + kChunk);
        std::size_t bytes = 0;
        tcp_.async_read_some(asio::buffer(received_.data() + before, kChunk),
                             [&](beast::error_code e, std::size_t n) {
                                 error = e;
                                 bytes = n;
                             });
        runIo_();
        received_.resize(before + bytes);
        if (error == asio::error::eof) error = {};
        return bytes;
    }

    beast::tcp_stream& tcp_;
    RunIo runIo_;
    CredHandle credentials_{};
    CtxtHandle context_{};
    bool haveCredentials_ = false;
    bool haveContext_ = false;
    bool offersTls13_ = false;
    bool tls13_ = false;  // the protocol agreed on
    std::string host_;
    SecPkgContext_StreamSizes sizes_{};
    std::vector<char> received_;  // from the server, not yet opened
    std::vector<char> plain_;     // opened, not yet read
    std::size_t plainAt_ = 0;
    bool ended_ = false;
    std::vector<char> sealed_;  // the record being sealed
};

}  // namespace

std::unique_ptr<ByteStream> tlsStream(beast::tcp_stream& tcp, RunIo runIo, const std::string& host,
                                      const std::string& caFile, TlsPeer& peer) {
    auto stream = std::make_unique<SchannelStream>(tcp, std::move(runIo));
    stream->handshake(host, caFile, peer);
    return stream;
}

}  // namespace platform
