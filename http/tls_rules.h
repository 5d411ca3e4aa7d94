// The rules both TLS adapters apply alike, whatever their platform would do: which names of a
// certificate name a host, and how a refusal for want of a common protocol version reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/tls_peer.h"

namespace platform {

// Whether a DNS name of a certificate (a dNSName entry, or a common name) names `host`. ASCII
// letters match whatever their case, and one final dot is ignored on either side. A wildcard
// counts only as the whole left-most label, followed by at least two labels: "*.example.com"
// names "pos.example.com" but neither "example.com" nor "a.pos.example.com"; "*.test", "w*.a.b",
// "*w.a.b" and "a.*.b" name nothing but themselves spelt alike, which no host is.
bool nameMatchesHost(std::string_view name, std::string_view host);

// Whether a certificate names `host` (a DNS name, never an address): its DNS name entries
// when it has any, and only when it has none its subject's common names.
bool certificateNamesHost(const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& commonNames, std::string_view host);

// Why a server's certificate is refused, however the platform names the cause.
enum class CertificateFault { kOtherHost, kOutOfDate, kUntrusted };

// The text of a refused certificate: the cause, the platform's own `reason`, and the
// certificate that failed. That is the server's own (`peer`), unless the fault is an issuer out
// of date that the platform could name (`outOfDateIssuer`, with its subject), which is then
// named in its place.
std::string certificateRefusal(CertificateFault fault, const std::string& host,
                               const std::string& reason, const TlsPeer& peer,
                               const TlsPeer* outOfDateIssuer = nullptr);

// The refusal of a server that speaks no TLS version this program offers: TLS 1.2 always, and
// TLS 1.3 where the system has it. `detail` is the platform's own reason.
std::string noSharedTlsVersion(bool offersTls13, const std::string& detail);

}  // namespace platform
