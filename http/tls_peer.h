// What a TLS connection showed of its server: for --check, the log and the text of a refusal.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct TlsPeer {
    std::string protocol;  // "TLSv1.2", "TLSv1.3"
    std::string subject;   // of the server's own certificate
    std::string issuer;
    std::int64_t notBefore = 0;  // seconds since 1970, UTC
    std::int64_t notAfter = 0;
};

// "CN=localhost, valid 2026-12-15 to 2028-03-19": the certificate as a refusal names it.
std::string describeCertificate(const TlsPeer& peer);

// The date part of a time, "2028-03-19" (UTC).
std::string utcDate(std::int64_t secondsSince1970);

}  // namespace platform
