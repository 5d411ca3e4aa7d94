#include "http/tls_rules.h"

#include <algorithm>

namespace platform {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view withoutFinalDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

// A name of letters, digits, hyphens and underscores in non-empty labels between dots: a
// name with anything else (a NUL, a space, an empty label) names no host.
bool wellFormed(std::string_view name, bool wildcardAllowed) {
    if (name.empty()) return false;
    char previous = '.';
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                            (c == '*' && wildcardAllowed);
        if (c == '.' ? previous == '.' : !letter) return false;
        previous = c;
    }
    return previous != '.';
}

}  // namespace

bool nameMatchesHost(std::string_view name, std::string_view host) {
    name = withoutFinalDot(name);
    host = withoutFinalDot(host);
    if (!wellFormed(host, false) || !wellFormed(name, true)) return false;
    if (name.find('*') == std::string_view::npos) return sameLetters(name, host);
    // "*." and then at least two labels, with no other wildcard.
    if (name.size() < 2 || name.substr(0, 2) != "*.") return false;
    const std::string_view parent = name.substr(1);  // ".example.com"
    if (parent.find('*') != std::string_view::npos || parent.find('.', 1) == std::string_view::npos)
        return false;
    const std::size_t firstDot = host.find('.');
    return firstDot != std::string_view::npos && firstDot > 0 &&
           sameLetters(host.substr(firstDot), parent);
}

bool certificateNamesHost(const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& commonNames, std::string_view host) {
    const auto names = [host](const std::string& name) { return nameMatchesHost(name, host); };
    if (!dnsNames.empty()) return std::any_of(dnsNames.begin(), dnsNames.end(), names);
    return std::any_of(commonNames.begin(), commonNames.end(), names);
}

std::string certificateRefusal(CertificateFault fault, const std::string& host,
                               const std::string& reason, const TlsPeer& peer,
                               const TlsPeer* outOfDateIssuer) {
    const bool issuer = fault == CertificateFault::kOutOfDate && outOfDateIssuer != nullptr &&
                        !outOfDateIssuer->subject.empty();
    std::string cause;
    switch (fault) {
        case CertificateFault::kOtherHost:
            cause = "The server's certificate is for another host than " + host;
            break;
        case CertificateFault::kOutOfDate:
            cause = issuer ? "An issuer of the server's certificate has expired or is not yet valid"
                           : "The server's certificate has expired or is not yet valid";
            break;
        case CertificateFault::kUntrusted:
            cause = "The server's certificate is not trusted";
            break;
    }
    return cause + " (" + reason + "): " + describeCertificate(issuer ? *outOfDateIssuer : peer) +
           ".";
}

std::string noSharedTlsVersion(bool offersTls13, const std::string& detail) {
    return std::string("The server and this program share no TLS version (this program offers ") +
           (offersTls13 ? "TLS 1.2 and 1.3" : "TLS 1.2; this system has no TLS 1.3") +
           "): " + detail + ".";
}

}  // namespace platform
