// The child-process helper that the program tests rely on, with a shell as the child.
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "tests/support/test_env.h"

namespace du::test {
namespace {

using namespace std::chrono_literals;

// Runs short shell commands and sleeps through both forms of the helper: a call that waits for the
// end and returns status and output, and an object that stands for a child still running. The
// object is followed from its first output line through a stop to its destruction, with an early
// end, a time-out and a failed start as the other ways out.
TEST(Process, RunsWithEnvironmentChangesAndCapturesBothOutputs) {
    setenv("DU_PROCESS_TEST_GONE", "present", 1);
    setenv("DU_PROCESS_TEST_REPLACED", "old", 1);
    TempDir dir;
    ProcessOptions options;
    options.env = {"DU_PROCESS_TEST_ADDED=a=b", "DU_PROCESS_TEST_REPLACED=new"};
    options.unsetEnv = {"DU_PROCESS_TEST_GONE"};
    options.workingDir = dir.path();
    // ${NAME-unset} prints "unset" only for a missing variable; an empty one would print nothing,
    // so removal and emptying stay apart.
    const ProcessResult result = runProcess(
        "sh",
        {"-c",
         "echo \"$DU_PROCESS_TEST_ADDED|$DU_PROCESS_TEST_REPLACED|${DU_PROCESS_TEST_GONE-unset}\";"
         " pwd; echo oops >&2; exit 3"},
        options);
    EXPECT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, 3);
    EXPECT_FALSE(result.status.success());
    EXPECT_EQ(result.out, "a=b|new|unset\n" + dir.path() + "\n");
    EXPECT_EQ(result.err, "oops\n");
    EXPECT_EQ(std::getenv("DU_PROCESS_TEST_REPLACED"), std::string("old"));
}

TEST(Process, ReadsTheFirstLineThenStopsWithSigterm) {
    TempDir dir;
    ProcessOptions options;
    options.outputDir = dir.path();
    // exec puts sleep in the shell's own process, so SIGTERM ends the pid being watched and leaves
    // no orphaned sleep.
    Process process("/bin/sh", {"-c", "printf 'ready\\r\\nmore\\n'; exec sleep 60"}, options);
    EXPECT_EQ(process.firstStdoutLine(10s), "ready");
    EXPECT_TRUE(process.running());
    EXPECT_EQ(process.stdoutPath(), dir.file("stdout.txt"));

    const ExitStatus status = process.stop(5s);
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGTERM);
    EXPECT_EQ(status.describe(), "signal 15");
    EXPECT_FALSE(process.running());
}

TEST(Process, FirstLineFailsWhenTheProcessEndsOrTakesTooLong) {
    Process quiet("sh", {"-c", "printf 'no line end'; echo why >&2"});
    try {
        quiet.firstStdoutLine(10s);
        ADD_FAILURE() << "no line expected";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("exit 0"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("why"), std::string::npos) << e.what();
    }

    Process slow("sleep", {"60"});
    EXPECT_THROW(slow.firstStdoutLine(100ms), std::runtime_error);
    // No value means still running: the time-out above did not end the child.
    EXPECT_FALSE(slow.wait(10ms).has_value());
}

TEST(Process, DestructionKillsWhatStillRuns) {
    pid_t pid = 0;
    {
        Process process("sleep", {"60"});
        pid = process.pid();
        // Signal 0 delivers nothing and only tests that the pid exists, which holds for a zombie
        // too.
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // Waited for as well: not even a zombie is left.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_THROW(Process("/no/such/program", {}), std::runtime_error);
}

}  // namespace
}  // namespace du::test
