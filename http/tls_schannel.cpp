// TLS on Windows: Schannel through SSPI, the records carried over the client's tcp_stream so
// that every wait keeps the exchange's expiry. Schannel is told not to judge the server's
// certificate (SCH_CRED_MANUAL_CRED_VALIDATION): the program does, after the handshake and
// before anything is written. Its verdict does not rest on Schannel's or the SSL chain
// policy's alone: under Wine the automatic validation accepts anything, the policy passes a
// chain that ends at an unknown issuer and cannot match an address, so the chain's own error
// bits and the certificate's IP entries are checked here too, and the host name by the
// program's own rule (tls_rules.h), the same as on Linux, rather than by the policy's.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
// The Windows headers in the order they need, after Asio's winsock2.h.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <subauth.h>
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>
#include <security.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/errors.h"
#include "http/byte_stream.h"
#include "http/tls_rules.h"

namespace platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

[[noreturn]] void fail(const std::string& text) { throw du::NetworkError(text); }

// Schannel's and CryptoAPI's own name of a status, and its code: "CERT_E_EXPIRED 0x800B0101".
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

beast::error_code schannelError(long status) {
    static const SchannelCategory category;
    return {static_cast<int>(status), category};
}

struct FreeCertificate {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, FreeCertificate>;

struct FreeChain {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, FreeChain>;

struct CloseStore {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, CloseStore>;

struct FreeSspiBuffer {
    void operator()(void* buffer) const { FreeContextBuffer(buffer); }
};
using ContextBuffer = std::unique_ptr<void, FreeSspiBuffer>;

// The certificates of a PEM file, in a store of their own.
Store loadCaFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        fail("The CA file " + path + " cannot be read: " + std::strerror(errno) + ".");
    std::string pem;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) pem.append(chunk, n);
    std::fclose(file);
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) fail("The CA file " + path + " cannot be read: no memory for a store.");
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    int added = 0;
    for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at)) {
        const std::size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        const std::string_view block(pem.data() + at, end + kEnd.size() - at);
        at = end + kEnd.size();
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                 CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++added;
    }
    if (added == 0) fail("The CA file " + path + " cannot be read: it holds no PEM certificate.");
    return store;
}

bool holds(HCERTSTORE store, const CERT_CONTEXT& certificate) {
    const CERT_CONTEXT* each = nullptr;
    while ((each = CertEnumCertificatesInStore(store, each)) != nullptr) {
        if (each->cbCertEncoded == certificate.cbCertEncoded &&
            std::memcmp(each->pbCertEncoded, certificate.pbCertEncoded,
                        certificate.cbCertEncoded) == 0) {
            CertFreeCertificateContext(each);
            return true;
        }
    }
    return false;
}

// "CN=server": most specific part first, as Linux prints it (RFC 2253), though with ", "
// between the parts of a longer name.
std::string nameText(const CERT_NAME_BLOB& name) {
    auto* blob = const_cast<CERT_NAME_BLOB*>(&name);
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    const DWORD size = CertNameToStrA(X509_ASN_ENCODING, blob, type, nullptr, 0);
    std::string text(size, '\0');
    CertNameToStrA(X509_ASN_ENCODING, blob, type, text.data(), size);
    text.resize(size > 0 ? size - 1 : 0);
    return text;
}

std::int64_t secondsOf(const FILETIME& time) {
    constexpr std::int64_t k1970 = 116444736000000000;  // in 100 ns since 1601
    const std::int64_t ticks =
        (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - k1970) / 10000000;
}

void record(const CERT_CONTEXT& certificate, TlsPeer& peer) {
    const CERT_INFO& info = *certificate.pCertInfo;
    peer.subject = nameText(info.Subject);
    peer.issuer = nameText(info.Issuer);
    peer.notBefore = secondsOf(info.NotBefore);
    peer.notAfter = secondsOf(info.NotAfter);
}

// The certificate whose check failed, and where in the chain it stands (0: the server's own).
struct Failed {
    TlsPeer certificate;
    std::size_t depth = 0;
};

// A refused certificate, with Schannel's reason: the same texts as on Linux.
[[noreturn]] void refuse(long status, const std::string& host, const TlsPeer& peer,
                         const Failed& failed = {}) {
    CertificateFault fault = CertificateFault::kUntrusted;
    switch (status) {
        case CERT_E_CN_NO_MATCH:
        case SEC_E_WRONG_PRINCIPAL:
            fault = CertificateFault::kOtherHost;
            break;
        case CERT_E_EXPIRED:
        case SEC_E_CERT_EXPIRED:
            fault = CertificateFault::kOutOfDate;
            break;
        default:
            break;
    }
    fail(certificateRefusal(fault, host, reason(status), peer,
                            failed.depth > 0 ? &failed.certificate : nullptr));
}

// An error left in the chain's status that the SSL policy let pass, as the policy would name
// it. A certificate that outlives its issuer (not time-nested) passes, as on Linux.
long chainError(DWORD errorStatus) {
    static constexpr struct {
        DWORD bits;
        long status;
    } kBits[] = {
        {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
        {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
    };
    errorStatus &= ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED);
    if (errorStatus == 0) return 0;
    for (const auto& bit : kBits) {
        if (errorStatus & bit.bits) return bit.status;
    }
    return CERT_E_CHAINING;
}

// The address bytes of an IP literal; nothing for a name.
std::optional<std::vector<BYTE>> addressOf(const std::string& host) {
    beast::error_code notAddress;
    const asio::ip::address address = asio::ip::make_address(host, notAddress);
    if (notAddress) return {};
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return std::vector<BYTE>(bytes.begin(), bytes.end());
    }
    const auto bytes = address.to_v6().to_bytes();
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// Whether the certificate lists the address among its IP entries (subjectAltName).
bool namesAddress(const CERT_CONTEXT& certificate, const std::vector<BYTE>& address) {
    const CERT_INFO& info = *certificate.pCertInfo;
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    if (extension == nullptr) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                             &size))
        return false;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                entry.IPAddress.cbData == address.size() &&
                std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
    }
    LocalFree(names);
    return found;
}

// The certificate's DNS entries (subjectAltName), as ASCII: an entry with any other character
// names no host and is kept as one that matches nothing.
std::vector<std::string> dnsNamesOf(const CERT_CONTEXT& certificate) {
    std::vector<std::string> names;
    const CERT_INFO& info = *certificate.pCertInfo;
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    if (extension == nullptr) return names;
    CERT_ALT_NAME_INFO* entries = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &entries,
                             &size))
        return names;
    for (DWORD i = 0; i < entries->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = entries->rgAltEntry[i];
        if (entry.dwAltNameChoice != CERT_ALT_NAME_DNS_NAME) continue;
        std::string name;
        for (const wchar_t* c = entry.pwszDNSName; c != nullptr && *c != 0; ++c)
            name += *c < 0x80 ? static_cast<char>(*c) : '\x01';
        names.push_back(name.empty() ? std::string(1, '\x01') : name);
    }
    LocalFree(entries);
    return names;
}

// The common names of the certificate's subject, as ASCII in the same way.
std::vector<std::string> commonNamesOf(const CERT_CONTEXT& certificate) {
    std::vector<std::string> names;
    const CERT_NAME_BLOB& subject = certificate.pCertInfo->Subject;
    CERT_NAME_INFO* parts = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &parts, &size))
        return names;
    for (DWORD r = 0; r < parts->cRDN; ++r) {
        const CERT_RDN& rdn = parts->rgRDN[r];
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            const CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[a];
            if (std::strcmp(attribute.pszObjId, szOID_COMMON_NAME) != 0) continue;
            const DWORD length =
                CertRDNValueToStrW(attribute.dwValueType,
                                   const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value), nullptr, 0);
            std::wstring wide(length, L'\0');
            CertRDNValueToStrW(attribute.dwValueType,
                               const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value), wide.data(),
                               length);
            wide.resize(length > 0 ? length - 1 : 0);
            std::string name;
            for (const wchar_t c : wide) name += c < 0x80 ? static_cast<char>(c) : '\x01';
            names.push_back(name);
        }
    }
    LocalFree(parts);
    return names;
}

// Checks the SSL policy may leave out (winhttp.h's SECURITY_FLAG_IGNORE_UNKNOWN_CA and
// SECURITY_FLAG_IGNORE_CERT_CN_INVALID).
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
constexpr DWORD kIgnoreHostName = 0x00001000;

// The status that refuses the server's certificate, or 0 when it passes: a chain to a root of
// the CA file (or, without one, of the system's store), in date, for server authentication,
// naming the host. `failed` notes a certificate of the chain that is out of date.
long judge(const CERT_CONTEXT& certificate, const std::string& host, HCERTSTORE caFile,
           Failed& failed) {
    // The chain is built from the certificates the server sent, and the CA file's.
    Store extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra || !CertAddStoreToCollection(extra.get(), certificate.hCertStore, 0, 0) ||
        (caFile != nullptr && !CertAddStoreToCollection(extra.get(), caFile, 0, 0)))
        return HRESULT_FROM_WIN32(GetLastError());
    LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!CertGetCertificateChain(nullptr, &certificate, nullptr, extra.get(), &para, 0, nullptr,
                                 &built))
        return HRESULT_FROM_WIN32(GetLastError());
    const Chain chain(built);
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    const CERT_CONTEXT& root = *simple.rgpElement[simple.cElement - 1]->pCertContext;
    // With a CA file, only its certificates are roots, whatever the system trusts.
    const bool rootOfFile = caFile != nullptr && holds(caFile, root);
    const auto address = addressOf(host);
    // The first certificate from the server's own up that is out of date.
    for (DWORD i = 0; i < simple.cElement; ++i) {
        if (simple.rgpElement[i]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) {
            failed.depth = i;
            record(*simple.rgpElement[i]->pCertContext, failed.certificate);
            break;
        }
    }

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    if (rootOfFile) ssl.fdwChecks |= kIgnoreUnknownCa;
    // The host is matched below, by the same rule as on every platform.
    ssl.fdwChecks |= kIgnoreHostName;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
        return HRESULT_FROM_WIN32(GetLastError());
    if (status.dwError != 0) return static_cast<long>(status.dwError);
    DWORD left = chain->TrustStatus.dwErrorStatus;
    if (rootOfFile) left &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    if (const long error = chainError(left)) return error;
    // A root the system trusts, but not one of the CA file's.
    if (caFile != nullptr && !rootOfFile) return CERT_E_UNTRUSTEDROOT;
    if (address ? !namesAddress(certificate, *address)
                : !certificateNamesHost(dnsNamesOf(certificate), commonNamesOf(certificate), host))
        return CERT_E_CN_NO_MATCH;
    return 0;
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
