/*
 * Tests for the process module. RunToEnd runs Options to completion and returns stdout, stderr,
 * the exit status and a timeout flag. Child::Spawn starts a Command; Drain feeds output to
 * callbacks until the child ends or a stop is requested; Wait reaps the child; KillGroup signals
 * its whole process group. A child gets /dev/null as stdin, leads its own process group and
 * inherits none of the parent's descriptors. MergeEnv collapses repeated keys so the last entry
 * wins.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"

namespace glyphwick::process {
namespace {

// Runs the script with /bin/sh -c and keeps the caller's other options. If starting fails, it
// records a test failure and returns an empty Output so the caller's checks still run.
Output runShell(std::string_view script, Options options = {}) {
    options.program = "/bin/sh";
    options.args = {"-c", std::string(script)};
    auto out = RunToEnd(options);
    EXPECT_TRUE(out.has_value()) << out.error().Message();
    return out.value_or(Output{});
}

TEST(Process, CollectsBothStreamsAndExitStatus) {
    auto out = runShell("printf out; printf err >&2; exit 3");
    EXPECT_EQ(out.out, "out");
    EXPECT_EQ(out.err, "err");
    EXPECT_FALSE(out.exit.Success());
    EXPECT_EQ(out.exit.Text(), "exit status 3");
}

TEST(Process, NoStandardInputOwnGroupNoLeakedDescriptors) {
    // A descriptor of ours, or a pipe end of the spawn, would show up in the child's /proc/self/fd. The
    // second one lacks close-on-exec, as the sockets of the loopback server's library do.
    int ours = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Opened without close-on-exec. The two numbers after it are the lowest free ones, where new
    // descriptors such as the spawn's pipe ends would land, so the script checks them too.
    int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 0);
    ASSERT_GE(inheritable, 0);
    auto out = runShell("readlink /proc/self/fd/0; for fd in " + std::to_string(ours) + " " +
                        std::to_string(inheritable) + " " + std::to_string(inheritable + 1) + " " +
                        std::to_string(inheritable + 2) +
                        "; do [ -e /proc/$$/fd/$fd ] && echo leaked $fd; done; "
                        "ps -o pgid= -p $$ | tr -d ' '; echo $$");
    ::close(ours);
    ::close(inheritable);
    // The first line of output is the target of the child's stdin.
    EXPECT_EQ(out.out.substr(0, out.out.find('\n')), "/dev/null");
    EXPECT_EQ(out.out.find("leaked"), std::string::npos) << out.out;
    auto rest = out.out.substr(out.out.find('\n') + 1);
    auto pgid = rest.substr(0, rest.find('\n'));
    // The remaining lines are the process group id and then the shell's pid; equal values mean the
    // child leads its own group.
    EXPECT_EQ(pgid + "\n", rest.substr(rest.find('\n') + 1)) << "the child leads its own process group";
}

TEST(Process, WorkingDirectoryAndEnvironment) {
    testing::TempDir dir;
    Options options;
    options.workDir = dir.Path();
    // MergeEnv keeps GW_A=new, so the shell sees only the later value.
    options.env = MergeEnv({"GW_A=old", "GW_A=new"});
    auto out = runShell("pwd; echo \"$GW_A\"", options);
    // Compared with the canonical path, because pwd prints the resolved folder.
    EXPECT_EQ(out.out, std::filesystem::canonical(dir.Path()).string() + "\nnew\n");
}

TEST(Process, MergeEnvLaterEntryWins) {
    // The surviving A takes the place of its last entry, after B=2. Keys are case-sensitive, so
    // b=4 is a separate variable.
    EXPECT_EQ(MergeEnv({"A=1", "B=2", "A=3", "b=4"}), (std::vector<std::string>{"B=2", "A=3", "b=4"}));
}

TEST(Process, StartFailureIsTheSystemError) {
    auto child = Child::Spawn(Command("/nonexistent/prog"));
    ASSERT_FALSE(child.has_value());
    // Failure messages read "fork/exec", the program path, then the system error in lower case.
    EXPECT_EQ(child.error().Message(), "fork/exec /nonexistent/prog: no such file or directory");
    auto inMissingDir = Command("/bin/true");
    inMissingDir.workDir = "/nonexistent-dir";
    auto badDir = Child::Spawn(inMissingDir);
    // A missing working folder also makes Spawn fail.
    EXPECT_FALSE(badDir.has_value());
}

TEST(Process, KillGroupEndsGrandchildrenToo) {
    testing::TempDir dir;
    auto pidFile = dir / "grandchild";
    auto child = Child::Spawn(Command("/bin/sh", {"-c", "sleep 300 & echo $! > " + pidFile.string() + "; wait"}));
    ASSERT_TRUE(child.has_value()) << child.error().Message();
    // Polls every 10 ms until the shell has written the pid; the size check covers a file that
    // exists but is still empty.
    while (!std::filesystem::exists(pidFile) || std::filesystem::file_size(pidFile) == 0)
        ::usleep(10000);
    pid_t grandchild = std::stoi(testing::ReadFile(pidFile));
    // Signalling the group reaches both the shell and its background sleep.
    ASSERT_TRUE(KillGroup(child->Pid()).has_value());
    // The pipes close only when every holder is gone, the grandchild included.
    ASSERT_TRUE(child->Drain({}, {}).has_value());
    auto status = child->Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->Text(), "signal: killed");
    EXPECT_TRUE(testing::BecomesGone(grandchild));
}

// A grandchild in a session of its own keeps the pipes open for ever; the child's own end still ends the
// drain, with what the child wrote before it ended.
TEST(Process, DrainEndsWithTheChildNotWithThePipes) {
    testing::TempDir dir;
    auto pidFile = dir / "grandchild";
    auto out = runShell("setsid sleep 300 & echo $! > " + pidFile.string() + "; echo done; echo late >&2");
    pid_t grandchild = std::stoi(testing::ReadFile(pidFile));
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild is outside the group and lives on";
    ::kill(grandchild, SIGKILL);
    EXPECT_EQ(out.out, "done\n");
    EXPECT_EQ(out.err, "late\n");
    EXPECT_TRUE(out.exit.Success());
}

TEST(Process, RunToEndTimesOutAndKillsTheGroup) {
    testing::TempDir dir;
    auto pidFile = dir / "grandchild";
    Options options;
    // The shell waits for a 300-second sleep, so the 200 ms timeout fires; output written before
    // the kill is still returned.
    options.timeout = std::chrono::milliseconds(200);
    auto out = runShell("sleep 300 & echo $! > " + pidFile.string() + "; echo started; wait", options);
    EXPECT_TRUE(out.timedOut);
    EXPECT_EQ(out.out, "started\n");
    EXPECT_EQ(out.exit.Text(), "signal: killed");
    EXPECT_TRUE(testing::BecomesGone(std::stoi(testing::ReadFile(pidFile))));
}

TEST(Process, DrainReturnsOnAStopRequest) {
    // exec replaces the shell, so the child itself sleeps and the drain can only end through the
    // stop.
    auto child = Child::Spawn(Command("/bin/sh", {"-c", "echo hi; exec sleep 300"}));
    ASSERT_TRUE(child.has_value()) << child.error().Message();
    std::stop_source stop;
    std::string out;
    auto end = child->Drain(
        [&](std::string_view c) {
            // The first callback receives stdout chunks; requesting the stop after "hi" makes
            // Drain return while the child still runs.
            out.append(c);
            stop.request_stop();
        },
        {}, stop.get_token());
    ASSERT_TRUE(end.has_value()) << end.error().Message();
    EXPECT_EQ(*end, DrainEnd::Stopped);
    EXPECT_EQ(out, "hi\n");
    // Destroying the child kills and reaps it.
}

TEST(Process, KillOfAMissingGroupFails) {
    auto child = Child::Spawn(Command("/bin/true"));
    ASSERT_TRUE(child.has_value());
    pid_t pid = child->Pid();
    ASSERT_TRUE(child->Wait().has_value());
    // After Wait has reaped the child, its group no longer exists, so KillGroup fails with the
    // system's "no such process" text.
    auto killed = KillGroup(pid);
    ASSERT_FALSE(killed.has_value());
    EXPECT_NE(killed.error().Message().find("no such process"), std::string::npos) << killed.error().Message();
}

}  // namespace
}  // namespace glyphwick::process
