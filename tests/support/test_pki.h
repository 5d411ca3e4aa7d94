// The certificates of scripts/make-test-pki (a throwaway CA and server certificates for the
// HTTPS tests), made once for the test program that asks, in a folder removed at its end.
#pragma once

#include <string>

namespace du::test {

// The folder that holds ca.pem, server.pem/.key, wronghost.*, expired.*, selfsigned.*,
// stranger.*, soon.*.
const std::string& testPki();

}  // namespace du::test
