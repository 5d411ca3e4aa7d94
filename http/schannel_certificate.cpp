// The program's own judgement of the server's certificate under Schannel: Schannel is told not
// to judge it (SCH_CRED_MANUAL_CRED_VALIDATION). Under Wine the automatic validation accepts
// anything, and the SSL chain policy passes a chain that ends at an unknown issuer and cannot
// match an address, so the chain's own error bits and the certificate's IP entries are checked
// here too, and the host name by the program's own rule (tls_rules.h), the same as on Linux.
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "http/schannel.h"
#include "http/tls_rules.h"

namespace platform::schannel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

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

// Calls `each` with every entry of the certificate's subjectAltName until it returns true;
// whether one did.
bool anyAltName(const CERT_CONTEXT& certificate,
                const std::function<bool(const CERT_ALT_NAME_ENTRY&)>& each) {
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
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) found = each(names->rgAltEntry[i]);
    LocalFree(names);
    return found;
}

// Whether the certificate lists the address among its IP entries (subjectAltName).
bool namesAddress(const CERT_CONTEXT& certificate, const std::vector<BYTE>& address) {
    return anyAltName(certificate, [&](const CERT_ALT_NAME_ENTRY& entry) {
        return entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
               entry.IPAddress.cbData == address.size() &&
               std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
    });
}

// The certificate's DNS entries (subjectAltName), as ASCII: an entry with any other character
// names no host and is kept as one that matches nothing.
std::vector<std::string> dnsNamesOf(const CERT_CONTEXT& certificate) {
    std::vector<std::string> names;
    anyAltName(certificate, [&](const CERT_ALT_NAME_ENTRY& entry) {
        if (entry.dwAltNameChoice != CERT_ALT_NAME_DNS_NAME) return false;
        std::string name;
        for (const wchar_t* c = entry.pwszDNSName; c != nullptr && *c != 0; ++c)
            name += *c < 0x80 ? static_cast<char>(*c) : '\x01';
        names.push_back(name.empty() ? std::string(1, '\x01') : name);
        return false;
    });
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

}  // namespace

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

void record(const CERT_CONTEXT& certificate, TlsPeer& peer) {
    const CERT_INFO& info = *certificate.pCertInfo;
    peer.subject = nameText(info.Subject);
    peer.issuer = nameText(info.Issuer);
    peer.notBefore = secondsOf(info.NotBefore);
    peer.notAfter = secondsOf(info.NotAfter);
}

[[noreturn]] void refuse(long status, const std::string& host, const TlsPeer& peer,
                         const Failed& failed) {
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

}  // namespace platform::schannel
