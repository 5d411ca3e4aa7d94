// A child process for tests: started with arguments and additions to the environment, its
// standard output and error captured in files, ended and waited for when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace du::test {

struct ProcessOptions {
    // "NAME=value" entries added to this process's environment (replacing a variable of the
    // same name), and names removed from it.
    std::vector<std::string> env;
    std::vector<std::string> unsetEnv;
    std::string workingDir;  // empty: this process's
    // Folder for stdout.txt and stderr.txt; empty: a private temporary folder, removed with the
    // object (kept when DU_KEEP_TEMP=1).
    std::string outputDir;
    // Standard input: this file's bytes; empty: /dev/null.
    std::string stdinFile;
};

// How a process ended.
struct ExitStatus {
    bool exited = false;  // ended by exit(); else by `signal`
    int code = -1;
    int signal = 0;
    long maxRssKb = 0;  // the most memory the process held, in KiB

    bool success() const { return exited && code == 0; }
    std::string describe() const;  // "exit 3", "signal 9"
};

class Process {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts `program` (a path, or a name looked up in PATH) with `args` (without the program
    // name). Throws std::runtime_error when it cannot be started.
    Process(const std::string& program, const std::vector<std::string>& args,
            const ProcessOptions& options = {});
    // Kills (SIGKILL) the process when it still runs, and waits for it.
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // The first line the process writes to standard output, without its line end. Throws
    // std::runtime_error, with what the process wrote to standard error, when the process
    // ends first or `timeout` passes.
    std::string firstStdoutLine(std::chrono::milliseconds timeout);

    // Waits until `predicate(stdoutText(), stderrText())` holds; false when the process ended
    // or `timeout` passed first.
    template <class Predicate>
    bool waitForOutput(Predicate predicate, std::chrono::milliseconds timeout);

    bool running();
    void terminate();  // SIGTERM
    void kill();       // SIGKILL
    // The exit status, or nothing when the process still runs after `timeout`.
    std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not ended within `grace`; returns how it ended.
    ExitStatus stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    std::string stdoutText() const;
    std::string stderrText() const;
    const std::string& stdoutPath() const { return stdoutPath_; }
    const std::string& stderrPath() const { return stderrPath_; }

  private:
    void sendSignal(int signal);
    bool pollExit();

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    std::string ownDir_;  // the private output folder, if any
    std::string stdoutPath_;
    std::string stderrPath_;
};

// What a program that was run to its end left.
struct ProcessResult {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs `program` to its end; throws std::runtime_error when it is still running after
// `timeout` (it is then killed).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {},
                         std::chrono::milliseconds timeout = std::chrono::minutes(2));

template <class Predicate>
bool Process::waitForOutput(Predicate predicate, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const bool ended = !running();
        if (predicate(stdoutText(), stderrText())) return true;
        if (ended || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace du::test
