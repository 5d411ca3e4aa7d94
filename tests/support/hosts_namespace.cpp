#include "tests/support/hosts_namespace.h"

#include <unistd.h>

#include "tests/support/process.h"

namespace du::test {

std::optional<std::vector<std::string>> hostsLeadingHome(const TempDir& dir,
                                                         const std::vector<std::string>& hosts) {
    std::string lines = "127.0.0.1 localhost";
    for (const std::string& host : hosts) lines += " " + host;
    writeFile(dir.file("hosts"), lines + "\n");
    // Root needs only the mount namespace; anyone else a user namespace too, as root in it.
    const std::vector<std::string> wrapper = {"unshare",
                                              ::getuid() == 0 ? "-m" : "-rm",
                                              "sh",
                                              "-c",
                                              "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                              dir.file("hosts")};
    std::vector<std::string> probe(wrapper.begin() + 1, wrapper.end());
    probe.insert(probe.end(), {"getent", "hosts", hosts.front()});
    if (!runProcess("unshare", probe).status.success()) return std::nullopt;
    return wrapper;
}

}  // namespace du::test
