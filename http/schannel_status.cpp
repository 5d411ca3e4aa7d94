// What Schannel and the server's first bytes say, in the texts the program shows.
#include <boost/system/error_code.hpp>
#include <cstdio>

#include "common/errors.h"
#include "http/schannel.h"

namespace platform::schannel {

[[noreturn]] void fail(const std::string& text) { throw du::NetworkError(text); }

std::string reason(long status) {
    struct Named {
        long status;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {CERT_E_EXPIRED, "CERT_E_EXPIRED"},
        {CERT_E_VALIDITYPERIODNESTING, "CERT_E_VALIDITYPERIODNESTING"},
        {CERT_E_CN_NO_MATCH, "CERT_E_CN_NO_MATCH"},
        {CERT_E_UNTRUSTEDROOT, "CERT_E_UNTRUSTEDROOT"},
        {CERT_E_CHAINING, "CERT_E_CHAINING"},
        {CERT_E_WRONG_USAGE, "CERT_E_WRONG_USAGE"},
        {CERT_E_PURPOSE, "CERT_E_PURPOSE"},
        {CERT_E_ROLE, "CERT_E_ROLE"},
        {CERT_E_CRITICAL, "CERT_E_CRITICAL"},
        {CERT_E_REVOKED, "CERT_E_REVOKED"},
        {TRUST_E_CERT_SIGNATURE, "TRUST_E_CERT_SIGNATURE"},
        {TRUST_E_BASIC_CONSTRAINTS, "TRUST_E_BASIC_CONSTRAINTS"},
        {SEC_E_ALGORITHM_MISMATCH, "SEC_E_ALGORITHM_MISMATCH"},
        {SEC_E_UNSUPPORTED_FUNCTION, "SEC_E_UNSUPPORTED_FUNCTION"},
        {SEC_E_ILLEGAL_MESSAGE, "SEC_E_ILLEGAL_MESSAGE"},
        {SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN"},
        {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR"},
        {SEC_E_MESSAGE_ALTERED, "SEC_E_MESSAGE_ALTERED"},
        {SEC_E_DECRYPT_FAILURE, "SEC_E_DECRYPT_FAILURE"},
        {SEC_E_ENCRYPT_FAILURE, "SEC_E_ENCRYPT_FAILURE"},
        {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS"},
        {SEC_E_NO_AUTHENTICATING_AUTHORITY, "SEC_E_NO_AUTHENTICATING_AUTHORITY"},
        {SEC_E_UNTRUSTED_ROOT, "SEC_E_UNTRUSTED_ROOT"},
        {SEC_E_WRONG_PRINCIPAL, "SEC_E_WRONG_PRINCIPAL"},
        {SEC_E_CERT_EXPIRED, "SEC_E_CERT_EXPIRED"},
        {SEC_E_CERT_UNKNOWN, "SEC_E_CERT_UNKNOWN"},
        {SEC_E_INCOMPLETE_MESSAGE, "SEC_E_INCOMPLETE_MESSAGE"},
        {SEC_I_RENEGOTIATE, "SEC_I_RENEGOTIATE"},
    };
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    for (const Named& named : kNames) {
        if (named.status == status) return std::string(named.name) + " " + code;
    }
    return code;
}

namespace {

// Statuses in the error codes of the byte stream, so that the exchange's texts name them.
class SchannelCategory final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "schannel"; }
    std::string message(int status) const override {
        const std::string text = reason(status);
        return status == SEC_I_RENEGOTIATE ? "the server asked to renegotiate (" + text + ")"
                                           : "TLS: " + text;
    }
};

}  // namespace

boost::beast::error_code schannelError(long status) {
    static const SchannelCategory category;
    return {static_cast<int>(status), category};
}

// As OpenSSL names them.
std::string protocolName(DWORD protocol) {
    if (protocol & SP_PROT_TLS1_2) return "TLSv1.2";
    if (protocol & SP_PROT_TLS1_3) return "TLSv1.3";
    if (protocol & SP_PROT_TLS1_1) return "TLSv1.1";
    if (protocol & SP_PROT_TLS1_0) return "TLSv1";
    if (protocol & SP_PROT_SSL3) return "SSLv3";
    char text[24];
    std::snprintf(text, sizeof text, "TLS 0x%lX", static_cast<unsigned long>(protocol));
    return text;
}

// Schannel's statuses for a server that offers no protocol this client asks for.
bool isProtocolRefusal(SECURITY_STATUS status) {
    return status == SEC_E_ALGORITHM_MISMATCH || status == SEC_E_UNSUPPORTED_FUNCTION;
}

// Whether `bytes` from the server begin as TLS records do: a content type (20 to 23) and the
// major version 3. A server without TLS answers a client hello with its own protocol, or waits.
bool beginsAsTls(const std::vector<char>& bytes) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    return bytes.empty() ||
           ((byte(0) >= 20 && byte(0) <= 23) && (bytes.size() < 2 || byte(1) == 3));
}

// Whether the server, in the records that made the handshake fail, refused the protocol
// version: its alert protocol_version, or a server hello below TLS 1.2. Wine reports either as
// SEC_E_INTERNAL_ERROR.
bool serverRefusedVersion(const std::vector<char>& bytes) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    constexpr unsigned kAlert = 21, kHandshake = 22, kServerHello = 2, kProtocolVersion = 70;
    if (bytes.size() >= 7 && byte(0) == kAlert) return byte(6) == kProtocolVersion;
    return bytes.size() >= 11 && byte(0) == kHandshake && byte(5) == kServerHello &&
           (byte(9) << 8 | byte(10)) < 0x0303;
}

}  // namespace platform::schannel
