/*
 * Runs a private Firebird server as a child process. The constructor picks a port and has the
 * shell script fill root(); start launches the program with env() and polls until a connection
 * succeeds. kill leaves root() and port_ as they are, so a later start uses the same folder and
 * port. The destructor asks the server to stop and kills it if it is still there after three
 * seconds.
 */
#include "tests/support/loopback_firebird.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

namespace du::test {

namespace {

using namespace std::chrono_literals;

bool listening(int port) {
    // Bash opens /dev/tcp/host/port as a TCP connection, so the exit status tells whether
    // something accepted it.
    return runProcess("bash", {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port)}, {}, 10s)
        .status.success();
}

std::string serverProgram() {
    const char* named = std::getenv("DU_FB_SERVER");
    return named != nullptr && *named != '\0' ? named : "/usr/sbin/firebird";
}

}  // namespace

LoopbackFirebird::LoopbackFirebird() {
    std::random_device seed;
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
        // Gives 20000 to 39999: a seed of 45678 leaves 5678 and so port 25678. A port on which
        // something answers is passed over, and after 20 such tries port_ is still 0.
        const int candidate = 20000 + static_cast<int>(seed() % 20000);
        if (!listening(candidate)) port_ = candidate;
    }
    if (port_ == 0) throw std::runtime_error("no free port for the Firebird server");
    // After -c and the script text, "fb_init" becomes $0 and the path, root, port and password
    // become $1 to $4. Passed this way they need no quoting, even with spaces in a path.
    const ProcessResult init = runProcess("bash",
                                          {"-c", "source \"$1\" && fb_init \"$2\" \"$3\" \"$4\"",
                                           "fb_init", sourcePath("scripts/firebird-server.sh"),
                                           root(), std::to_string(port_), kLoopbackDbPassword},
                                          {}, 60s);
    if (!init.status.success()) throw std::runtime_error("the Firebird server's root: " + init.err);
}

LoopbackFirebird::~LoopbackFirebird() {
    if (server_) server_->stop(3s);
}

std::vector<std::string> LoopbackFirebird::env() const {
    return {"FIREBIRD=" + root(), "FIREBIRD_LOCK=" + root() + "/lock"};
}

void LoopbackFirebird::start() {
    ProcessOptions options;
    options.env = env();
    options.outputDir = dir_.path();
    server_ = std::make_unique<Process>(serverProgram(), std::vector<std::string>{}, options);
    for (int poll = 0; poll < 100; ++poll) {
        if (listening(port_)) return;
        // A server that has already ended will not listen any more, so its standard error is
        // reported at once instead of after all the polls.
        if (!server_->running()) break;
        std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("the Firebird server did not listen: " + server_->stderrText());
}

void LoopbackFirebird::kill() {
    if (!server_) return;
    server_->kill();
    server_->wait(10s);
}

std::string LoopbackFirebird::databaseName(const std::string& file) const {
    return "127.0.0.1/" + std::to_string(port_) + ":" + file;
}

}  // namespace du::test
