/*
 * Starts a program with posix_spawn and follows it until it ends. Its output goes to two files
 * rather than pipes, so a child that writes a lot cannot block on an unread pipe, and the text can
 * still be read after the end. Everything that asks about the child goes through pollExit, which
 * collects the exit status once and keeps it in status_. An object owns its child and, if it made
 * one, the output folder; the destructor kills and reaps a child that is still running. runProcess
 * wraps the whole course for programs that should simply finish.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/support/test_env.h"

extern char** environ;

namespace du::test {

namespace {

// An entry without "=" is its own name, since substr then takes the whole text.
std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with the options' removals and additions.
std::vector<std::string> childEnvironment(const ProcessOptions& options) {
    std::vector<std::string> dropped = options.unsetEnv;
    // Inherited values of the added variables are dropped too, so that no name appears twice. With
    // A=1, B=2, A=3 in options.env, the inherited A and B go, and B=2 and A=3 are added. A name
    // that is both unset and added ends up added.
    for (const std::string& entry : options.env) dropped.push_back(variableName(entry));
    std::vector<std::string> out;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string entry = *p;
        bool keep = true;
        for (const std::string& name : dropped) keep = keep && variableName(entry) != name;
        if (keep) out.push_back(entry);
    }
    // A later addition of the same name replaces an earlier one.
    for (std::size_t i = 0; i < options.env.size(); ++i) {
        bool replacedLater = false;
        for (std::size_t j = i + 1; j < options.env.size(); ++j) {
            replacedLater =
                replacedLater || variableName(options.env[j]) == variableName(options.env[i]);
        }
        if (!replacedLater) out.push_back(options.env[i]);
    }
    return out;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn call is
// over. The null pointer at the end is how posix_spawn finds the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The posix_spawn family returns its error number instead of setting errno, so the number is
// passed in.
void check(int error, const char* what) {
    if (error != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

// The spawn attributes and file actions, freed however the start ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same actions and attributes a second time.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Splits the raw wait status: exit code 3 gives exited true, code 3, signal 0, while a death by
// SIGKILL gives exited false, code -1, signal 9.
ExitStatus decode(int raw) {
    ExitStatus status;
    status.exited = WIFEXITED(raw);
    status.code = status.exited ? WEXITSTATUS(raw) : -1;
    status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return status;
}

std::string readIfThere(const std::string& path) {
    return fileExists(path) ? readFile(path) : std::string();
}

}  // namespace

std::string ExitStatus::describe() const {
    return exited ? "exit " + std::to_string(code) : "signal " + std::to_string(signal);
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const ProcessOptions& options) {
    std::string dir = options.outputDir;
    if (dir.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "du-process-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's in `pattern`. ownDir_ is set only in this
        // branch, so the destructor does not remove a folder the caller passed in.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        ownDir_ = dir = pattern;
    }
    stdoutPath_ = dir + "/stdout.txt";
    stderrPath_ = dir + "/stderr.txt";

    SpawnSetup setup;
    // With /dev/null the child reads end of file at once instead of waiting on the test's own
    // input.
    const std::string input = options.stdinFile.empty() ? "/dev/null" : options.stdinFile;
    check(posix_spawn_file_actions_addopen(&setup.actions, 0, input.c_str(), O_RDONLY, 0), "stdin");
    check(posix_spawn_file_actions_addopen(&setup.actions, 1, stdoutPath_.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644),
          "stdout");
    check(posix_spawn_file_actions_addopen(&setup.actions, 2, stderrPath_.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644),
          "stderr");
    // File actions run in the order they were added. Coming after the three opens, the change of
    // folder does not affect relative paths of the input and output files.
    if (!options.workingDir.empty()) {
        check(posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDir.c_str()),
              "chdir");
    }
    // The child starts with no blocked signals and the default actions, whatever the test
    // program did with its own.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = childEnvironment(options);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    // A bare name such as "bash" is looked up in PATH; one with a slash, such as
    // /usr/sbin/firebird, is used as it stands.
    const bool searchPath = program.find('/') == std::string::npos;
    const int error = searchPath
                          ? posix_spawnp(&pid_, program.c_str(), &setup.actions, &setup.attributes,
                                         argvPointers.data(), envPointers.data())
                          : posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attributes,
                                        argvPointers.data(), envPointers.data());
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
}

// The source gives up the pid and its own folder, so its destructor neither kills the child nor
// deletes the files that now belong to the new object.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      ownDir_(std::exchange(other.ownDir_, {})),
      stdoutPath_(other.stdoutPath_),
      stderrPath_(other.stderrPath_) {}

Process::~Process() {
    // Once status_ is set the child has been reaped and its number may belong to another process,
    // so it must not be signalled. Otherwise waitpid follows the kill, since an unreaped child
    // would stay behind as a zombie.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    // DU_KEEP_TEMP=1 leaves the output files in place for a look after the test.
    const char* keep = std::getenv("DU_KEEP_TEMP");
    if (!ownDir_.empty() && !(keep != nullptr && std::string(keep) == "1")) {
        std::error_code ignored;
        std::filesystem::remove_all(ownDir_, ignored);
    }
}

// Reaps the child without blocking: wait4 returns 0 while it runs and its pid once it has ended. A
// child can be reaped only once, so later calls answer from status_. wait4 is used because it also
// delivers the peak memory, which Linux counts in kilobytes. An object without a child counts as
// ended.
bool Process::pollExit() {
    if (status_ || pid_ <= 0) return true;
    int raw = 0;
    rusage usage{};
    const pid_t done = wait4(pid_, &raw, WNOHANG, &usage);
    if (done == pid_) {
        status_ = decode(raw);
        status_->maxRssKb = usage.ru_maxrss;
    }
    return status_.has_value();
}

bool Process::running() { return !pollExit(); }

void Process::sendSignal(int signal) {
    // Polling first reaps a child that has just ended, so no signal goes to a number the system
    // may have given away.
    if (!pollExit()) ::kill(pid_, signal);
}

void Process::terminate() { sendSignal(SIGTERM); }
void Process::kill() { sendSignal(SIGKILL); }

std::optional<ExitStatus> Process::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The child is looked at before the clock, so even a timeout of 0 notices one that has already
    // ended.
    while (!pollExit()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

// The status shows how the child went: its own exit code if it handled SIGTERM, signal 15 if it
// did not, or signal 9 if the grace ran out and SIGKILL was needed. For a child that ended
// earlier, both signals are skipped and the kept status comes back.
ExitStatus Process::stop(std::chrono::milliseconds grace) {
    terminate();
    if (auto status = wait(grace)) return *status;
    kill();
    return *wait(std::chrono::minutes(1));
}

std::string Process::firstStdoutLine(std::chrono::milliseconds timeout) {
    std::string line;
    const bool found = waitForOutput(
        [&](const std::string& out, const std::string&) {
            const std::size_t end = out.find('\n');
            // Text without a line break may be half a line still being written, so it does not
            // count yet. "ready\r\nmore" gives "ready".
            if (end == std::string::npos) return false;
            line = out.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        },
        timeout);
    if (!found) {
        throw std::runtime_error(
            std::string(running() ? "no line on standard output in time"
                                  : "the process ended (" + status_->describe() + ")") +
            "; standard error: " + stderrText());
    }
    return line;
}

std::string Process::stdoutText() const { return readIfThere(stdoutPath_); }
std::string Process::stderrText() const { return readIfThere(stderrPath_); }

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options, std::chrono::milliseconds timeout) {
    Process process(program, args, options);
    const std::optional<ExitStatus> status = process.wait(timeout);
    if (!status) {
        // Only sends the signal; the destructor reaps the child during the throw. The message is
        // built before that, while the output files still exist.
        process.kill();
        throw std::runtime_error(program +
                                 " did not end in time; standard error: " + process.stderrText());
    }
    return {*status, process.stdoutText(), process.stderrText()};
}

}  // namespace du::test
