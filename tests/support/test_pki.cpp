/*
 * Runs the certificate script on first use and hands out its folder afterwards.
 */
#include "tests/support/test_pki.h"

#include <stdexcept>

#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace du::test {

const std::string& testPki() {
    static TempDir dir;
    // If the script fails, the exception leaves `made` unset, so the next call runs it again.
    static const bool made = [] {
        const ProcessResult result =
            runProcess("bash", {sourcePath("scripts/make-test-pki"), dir.path()}, {},
                       std::chrono::seconds(120));
        if (!result.status.success()) throw std::runtime_error("make-test-pki: " + result.err);
        return true;
    }();
    (void)made;
    return dir.path();
}

}  // namespace du::test
