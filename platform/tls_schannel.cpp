// TLS on Windows: Schannel through SSPI. Until it is written, https:// is refused here.
#include "common/errors.h"
#include "platform/byte_stream.h"

namespace platform {

std::unique_ptr<ByteStream> tlsStream(boost::beast::tcp_stream&, RunIo, const std::string&,
                                      const std::string&, TlsPeer&) {
    throw du::NetworkError("This build cannot connect with https:// yet.");
}

}  // namespace platform
