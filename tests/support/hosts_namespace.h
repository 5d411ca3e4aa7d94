// Host names that lead to 127.0.0.1 for one program only: it runs in a mount namespace of its
// own whose /etc/hosts says so, and the machine's file stays as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace du::test {

// The command that starts a program in such a namespace, "unshare" and its arguments, to be
// followed by the program and its own; the hosts file is written into `dir`, which must outlive
// the runs. Nothing when the system allows no such namespace (then the names cannot be tried).
std::optional<std::vector<std::string>> hostsLeadingHome(const TempDir& dir,
                                                         const std::vector<std::string>& hosts);

}  // namespace du::test
