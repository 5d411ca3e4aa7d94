// The parts of the Schannel adapter (tls_schannel.cpp) that its stream shares with the
// certificate check and the status names: the Windows headers in the order they need, the
// owners of CryptoAPI's and SSPI's handles, and what each part offers the others.
#pragma once

#include <boost/beast/core/error.hpp>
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

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/tls_peer.h"

namespace platform::schannel {

[[noreturn]] void fail(const std::string& text);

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

// schannel_status.cpp: what Schannel and the server's first bytes say.

// Schannel's and CryptoAPI's own name of a status, and its code: "CERT_E_EXPIRED 0x800B0101".
std::string reason(long status);
// A status as an error code of the byte stream, so that the exchange's texts name it.
boost::beast::error_code schannelError(long status);
// The protocol agreed on, as OpenSSL names it ("TLSv1.3").
std::string protocolName(DWORD protocol);
// Schannel's statuses for a server that offers no protocol this client asks for.
bool isProtocolRefusal(SECURITY_STATUS status);
// Whether `bytes` from the server begin as TLS records do: a content type (20 to 23) and the
// major version 3. A server without TLS answers a client hello with its own protocol, or waits.
bool beginsAsTls(const std::vector<char>& bytes);
// Whether the server, in the records that made the handshake fail, refused the protocol
// version: its alert protocol_version, or a server hello below TLS 1.2.
bool serverRefusedVersion(const std::vector<char>& bytes);

// schannel_certificate.cpp: the program's own judgement of the server's certificate.

// The address bytes of an IP literal; nothing for a name.
std::optional<std::vector<BYTE>> addressOf(const std::string& host);
// The certificates of a PEM file, in a store of their own.
Store loadCaFile(const std::string& path);
// The certificate's subject, issuer and dates, for the texts that name it.
void record(const CERT_CONTEXT& certificate, TlsPeer& peer);
// The certificate whose check failed, and where in the chain it stands (0: the server's own).
struct Failed {
    TlsPeer certificate;
    std::size_t depth = 0;
};
// A refused certificate, with Schannel's reason: the same texts as on Linux.
[[noreturn]] void refuse(long status, const std::string& host, const TlsPeer& peer,
                         const Failed& failed = {});
// The status that refuses the server's certificate, or 0 when it passes: a chain to a root of
// the CA file (or, without one, of the system's store), in date, for server authentication,
// naming the host. `failed` notes a certificate of the chain that is out of date.
long judge(const CERT_CONTEXT& certificate, const std::string& host, HCERTSTORE caFile,
           Failed& failed);

}  // namespace platform::schannel
