// The installer script run directly, against stub programs in folders with hostile names.
#include "updater/installer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/update_host.h"
#include "updater/stubs.h"

namespace glyphwick::updater {
namespace {

namespace stdfs = std::filesystem;
using testing::ReadFile;
using testing::WaitUntil;
using testing::WriteExecutable;

// A stand-in for the program: a child that lives until killed, or ends at once and stays a zombie.
struct MainProcess {
    pid_t pid = 0;
    // The child either waits in pause until a signal or exits at once. The parent does not reap it
    // here, so an exited child stays a zombie until the destructor runs.
    explicit MainProcess(bool exitAtOnce) {
        pid = ::fork();
        if (pid == 0) {
            if (!exitAtOnce)
                ::pause();
            ::_exit(0);
        }
    }
    // SIGKILL followed by waitpid reaps the child in both cases, including one that has already
    // exited.
    ~MainProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Holds what Run observed: the script's exit code (-1 if a signal ended it), the target file's
// content, the log, and whether the ready file was ever seen.
struct Outcome {
    int code = -1;
    std::string target, log;
    bool readySeen = false;
};

class InstallerTest : public ::testing::Test {
protected:
    testing::TempDir temp;
    stdfs::path folder, target, staged, downloaded, marker, log, privateDir;

    // Places the old program as target with oldMode, and the new one both as a staged copy with
    // mode 0700 and as a downloaded copy, all inside folder. The start marker and the log sit in
    // temp, outside folder. The different modes let tests check which permission bits the
    // installed program ends up with.
    void Prepare(const std::string& folderName, const std::string& oldProgram, const std::string& newProgram,
                 mode_t oldMode = 0750) {
        folder = temp / folderName;
        stdfs::create_directories(folder);
        target = folder / "glyphwick";
        staged = folder / "glyphwick.update-new";
        downloaded = folder / "Glyphwick-0.0.6-linux-amd64.new";
        marker = temp / "starts.txt";
        log = temp / "glyphwick-update.log";
        WriteExecutable(target, oldProgram, oldMode);
        WriteExecutable(staged, newProgram, 0700);
        testing::WriteFile(downloaded, newProgram);
        privateDir = MakePrivateFolder(temp.Path()).value();
    }
    // Kills any stub that recorded itself in the marker, even after a failed assertion.
    ~InstallerTest() override { testing::KillMarked(marker); }

    // Runs the script to its end, as the program would start it.
    Outcome Run(pid_t mainPid, const std::string& sha256, int exitPolls = 50, std::vector<std::string> moreArgs = {}) {
        auto script = WriteInstallerScript(privateDir).value();
        // healthSeconds is 1 to keep the tests short. The marker path goes first among the
        // relaunch arguments, so a started build receives it as $1 and can record its start there.
        InstallerArgs args{.target = target,
                           .staged = staged,
                           .downloaded = downloaded,
                           .sha256 = sha256,
                           .ready = privateDir / "install.ready",
                           .mainPid = mainPid,
                           .exitPolls = exitPolls,
                           .healthSeconds = 1,
                           .relaunchArgs = {marker.string()}};
        args.relaunchArgs.insert(args.relaunchArgs.end(), moreArgs.begin(), moreArgs.end());
        pid_t installer = StartInstaller(script, args, log).value();
        Outcome out;
        int status = 0;
        // Polls every 20 ms until the installer exits, noting the ready file at any sample,
        // because the installer can remove it before exiting.
        for (;;) {
            out.readySeen = out.readySeen || stdfs::exists(args.ready);
            if (::waitpid(installer, &status, WNOHANG) == installer)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        out.target = ReadFile(target);
        out.log = stdfs::exists(log) ? ReadFile(log) : "";
        return out;
    }
};

const std::string kOld = testing::StubProgram("old", 60);
const std::string kNew = testing::StubProgram("new", 60);

// The new build's standard output is the old one's when it serves (its address line must reach whoever
// read the first), and nowhere for a window.
TEST_F(InstallerTest, AServerStartedAgainPrintsWhereTheOldOneDid) {
    // It prints before it marks its start, so once marked its output is complete.
    const std::string server = "#!/bin/sh\necho \"GLYPHWICK_URL $2\"\nprintf '%s %s\\n' new \"$$\" >>\"$1\"\nexec sleep 60\n";
    for (std::string mode : {"--serve", "--window"}) {
        SCOPED_TRACE(mode);
        Prepare("serve" + mode, kOld, server);
        auto output = temp / ("stdout" + mode);
        // Saves the real standard output, points fd 1 at the file, and restores it after Run, so
        // the installer and the build it starts inherit the file.
        int saved = ::dup(1);
        int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, 1);
        ::close(file);
        MainProcess main(false);
        // Plays the program's side of the handshake: once install.ready appears, the main process
        // is killed so the installer sees it exit.
        std::jthread quit([&] {
            WaitUntil([&] { return stdfs::exists(privateDir / "install.ready"); });
            ::kill(main.pid, SIGKILL);
        });
        // The mode is appended after the marker path, so the server's $2 is the mode and --serve
        // prints "GLYPHWICK_URL --serve".
        auto out = Run(main.pid, fakes::SHA256Hex(server), 50, {mode});
        ::dup2(saved, 1);
        ::close(saved);
        EXPECT_EQ(out.code, 0) << out.log;
        EXPECT_TRUE(WaitUntil([&] { return testing::MarkedPids(marker).size() == 1; }));
        // In window mode nothing reaches the file.
        EXPECT_EQ(ReadFile(output), mode == "--serve" ? "GLYPHWICK_URL --serve\n" : "");
        // Kills this round's started build and removes its record before the next mode runs.
        testing::KillMarked(marker);
        stdfs::remove(marker);
    }
}

TEST_F(InstallerTest, ReplacesTheProgramOnceItHasExitedInFoldersWithHostileNames) {
    // Names with quotes, spaces, command substitutions, non-ASCII text and a leading dash, each
    // run in turn.
    for (std::string name : {"it's", "with space", "$(touch pwned)", "`touch pwned`", "中文 目录", "-dash"}) {
        SCOPED_TRACE(name);
        Prepare(name, kOld, kNew);
        // Also the private folder lives under the hostile name.
        privateDir = MakePrivateFolder(folder).value();
        MainProcess main(false);
        std::jthread quit([&] {
            WaitUntil([&] { return stdfs::exists(privateDir / "install.ready"); });
            ::kill(main.pid, SIGKILL);
        });
        auto out = Run(main.pid, fakes::SHA256Hex(kNew));
        EXPECT_EQ(out.code, 0) << out.log;
        EXPECT_TRUE(out.readySeen);
        EXPECT_EQ(out.target, kNew);
        EXPECT_FALSE(stdfs::exists(staged));
        EXPECT_FALSE(stdfs::exists(downloaded));
        EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
        EXPECT_FALSE(stdfs::exists(privateDir)) << "the script and its folder are removed";
        EXPECT_EQ(testing::FileMode(target), 0750u) << "the program keeps its permission bits";
        EXPECT_TRUE(WaitUntil([&] { return testing::MarkedPids(marker).size() == 1; }));
        EXPECT_TRUE(ReadFile(marker).starts_with("new ")) << "the new build was started with the old arguments";
        EXPECT_NE(out.log.find("installer ready target=" + target.string()), std::string::npos) << out.log;
        EXPECT_NE(out.log.find("update succeeded and application relaunched"), std::string::npos) << out.log;
        EXPECT_FALSE(stdfs::exists(temp / "pwned")) << "a folder name ran as code";
        EXPECT_FALSE(stdfs::exists(folder / "pwned"));
        // Cleans up after each name, so the next round counts only its own start and reads only
        // its own log.
        testing::KillMarked(marker);
        stdfs::remove(marker);
        stdfs::remove(log);
    }
}

TEST_F(InstallerTest, AZombieMainProcessCountsAsExited) {
    Prepare("app", kOld, kNew);
    MainProcess main(true);  // ends at once and is never reaped while the installer waits
    // Only 25 exit polls are allowed, yet the zombie still counts as having exited.
    auto out = Run(main.pid, fakes::SHA256Hex(kNew), 25);
    EXPECT_EQ(out.code, 0) << out.log;
    EXPECT_EQ(out.target, kNew);
}

TEST_F(InstallerTest, ANewBuildThatDiesIsRolledBackAndTheOldOneStarted) {
    // A new build that dies, with the old program at mode 0710 so the restored mode can be
    // checked.
    Prepare("app", kOld, testing::StubProgram("new", 0), 0710);
    MainProcess main(true);
    auto out = Run(main.pid, fakes::SHA256Hex(testing::StubProgram("new", 0)));
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.target, kOld);
    EXPECT_EQ(testing::FileMode(target), 0710u) << "the restored program keeps its permission bits";
    EXPECT_FALSE(stdfs::exists(target.string() + ".old"));
    EXPECT_FALSE(stdfs::exists(staged));
    // Two starts are recorded: first the new build, then the old one after the rollback.
    EXPECT_TRUE(WaitUntil([&] { return testing::MarkedPids(marker).size() == 2; }));
    std::string starts = ReadFile(marker);
    EXPECT_TRUE(starts.starts_with("new ")) << starts;
    EXPECT_NE(starts.find("\nold "), std::string::npos) << starts;
    for (const char* line : {"update failed: updated process exited during startup health window", "rollback completed",
                             "previous application relaunched"})
        EXPECT_NE(out.log.find(line), std::string::npos) << line << "\n" << out.log;
}

TEST_F(InstallerTest, AHashMismatchStopsBeforeTheHandshakeAndTouchesNothing) {
    Prepare("app", kOld, kNew);
    MainProcess main(false);
    // The expected hash is of different content, so verification fails.
    auto out = Run(main.pid, fakes::SHA256Hex("something else"));
    EXPECT_EQ(out.code, 1);
    EXPECT_FALSE(out.readySeen);
    EXPECT_EQ(out.target, kOld);
    EXPECT_FALSE(stdfs::exists(staged));
    // The downloaded file is kept, while the staged copy is removed.
    EXPECT_TRUE(stdfs::exists(downloaded));
    EXPECT_NE(out.log.find("update failed: staged executable hash mismatch"), std::string::npos) << out.log;
    EXPECT_FALSE(stdfs::exists(marker)) << "nothing is started while the program still runs";
}

TEST_F(InstallerTest, AMainProcessThatNeverExitsLeavesTheProgramAlone) {
    Prepare("app", kOld, kNew);
    MainProcess main(false);
    // Five exit polls, which the log reports as 1 second, while the main process keeps running.
    auto out = Run(main.pid, fakes::SHA256Hex(kNew), 5);
    EXPECT_EQ(out.code, 1);
    EXPECT_TRUE(out.readySeen);
    EXPECT_EQ(out.target, kOld);
    EXPECT_FALSE(stdfs::exists(staged));
    // The ready file is removed again on this failure, even though Run saw it.
    EXPECT_FALSE(stdfs::exists(privateDir / "install.ready"));
    EXPECT_NE(out.log.find("update failed: main process did not exit within 1 seconds"), std::string::npos)
        << out.log;
    EXPECT_FALSE(stdfs::exists(marker));
}

TEST_F(InstallerTest, TheLogIsNeverWrittenThroughALink) {
    Prepare("app", kOld, kNew);
    auto victim = temp / "victim.txt";
    testing::WriteFile(victim, "keep\n");
    // The log path is a symlink to a file whose content must stay unchanged.
    stdfs::create_symlink(victim, log);
    MainProcess main(false);
    auto out = Run(main.pid, fakes::SHA256Hex("mismatch"));
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(ReadFile(victim), "keep\n");
}

}  // namespace
}  // namespace glyphwick::updater
