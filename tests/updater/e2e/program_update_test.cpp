// A copy of the program in a temporary root checks, downloads and installs a signed release from the
// fake host, quits, and is replaced by the new build, which the installer starts.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"
#include "fakes/update_host.h"
#include "platform/process/process.h"
#include "support/file_mode.h"
#include "support/temp_app_root.h"
#include "updater/stubs.h"

namespace glyphwick::updater {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The new build: records "new", its process id and its arguments beside itself, then keeps running.
const std::string kNewBuild =
    "#!/bin/sh\nprintf 'new %s %s\\n' \"$$\" \"$*\" >>\"${0%/*}/relaunched.txt\"\nexec sleep 120\n";

// Runs the copied program as a child process. A reader thread appends its standard output and
// error to out_ and, once both end, stores the exit result in exit_. mu_ guards all shared state,
// and cv_ wakes Start and WaitExit on new output or on exit.
class Copy {
public:
    Copy(const stdfs::path& root, const fakes::UpdateHost& host, std::vector<std::string> args = {"--serve", "--test-hooks"}) {
        process::Options options = process::Command(root / "glyphwick", std::move(args));
        options.workDir = root;
        std::vector<std::string> env = process::CurrentEnv();
        // The test variables and the home, config and temp folders inside the root are appended
        // after the current environment before merging.
        for (std::string extra : {"HOME=" + (root / "home").string(), "XDG_CONFIG_HOME=" + (root / "xdg").string(),
                                  "TMPDIR=" + (root / "tmp").string(),
                                  "GLYPHWICK_TEST_UPDATE_MANIFEST_URL=" + host.ManifestURL(),
                                  "GLYPHWICK_TEST_UPDATE_PUBLIC_KEY=" + host.PublicKey(),
                                  "GLYPHWICK_TEST_UPDATE_CA_FILE=" + host.CAFile()})
            env.push_back(extra);
        options.env = process::MergeEnv(env);
        // value() throws when the spawn fails, which ends the test.
        child_.emplace(process::Child::Spawn(options).value());
        reader_ = std::jthread([this] {
            (void)child_->Drain([this](std::string_view s) { append(s); }, [this](std::string_view s) { append(s); });
            auto status = child_->Wait();
            std::lock_guard lock(mu_);
            // An exit code is kept as it is, 128 is added when a signal ended the process, and -1
            // means Wait failed.
            exit_ = status ? status->code + 128 * (status->signal != 0) : -1;
            cv_.notify_all();
        });
    }
    // If the child still runs, its whole process group is killed while the lock is held.
    ~Copy() {
        {
            std::lock_guard lock(mu_);
            if (!exit_)
                ::kill(-child_->Pid(), SIGKILL);
        }
        // Joins the reader before the members it uses are destroyed. mu_, cv_ and out_ are
        // declared after reader_, so they would otherwise be destroyed first.
        reader_ = {};
    }

    bool Start() {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 60s, [&] { return exit_ || out_.find('\n') != std::string::npos; });
        const std::string prefix = "GLYPHWICK_URL http://127.0.0.1:";
        // Returns false when the program exited or printed something else first.
        if (!out_.starts_with(prefix))
            return false;
        auto rest = out_.substr(prefix.size(), out_.find('\n') - prefix.size());
        port_ = std::stoi(rest);
        token_ = rest.substr(rest.find("?token=") + 7);
        return true;
    }

    // Posts one method call with the token header. A missing answer, or a body that is not JSON,
    // comes back as an object with an error key.
    Json Call(const std::string& method, Json args = Json::array()) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(120s);
        auto res = client.Post("/api/call", {{"X-Glyphwick-Token", token_}},
                               Json{{"method", method}, {"args", args}}.dump(), "application/json");
        if (!res)
            return Json{{"error", "no answer"}};
        return json::Parse(res->body).value_or(Json{{"error", res->body}});
    }

    // Gives nullopt if the program has not exited within 60 s.
    std::optional<int> WaitExit() {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 60s, [&] { return exit_.has_value(); });
        return exit_;
    }
    std::string Output() {
        std::lock_guard lock(mu_);
        return out_;
    }

private:
    void append(std::string_view s) {
        std::lock_guard lock(mu_);
        out_.append(s);
        cv_.notify_all();
    }

    std::optional<process::Child> child_;
    std::jthread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;
    std::optional<int> exit_;
    int port_ = 0;
    std::string token_;
};

// A temporary application root holding a copy of the program.
void makeRoot(const testing::TempDir& root) {
    // These are the folders that the environment set by Copy points to.
    for (const char* dir : {"home", "xdg", "tmp", "resources/runtime"})
        stdfs::create_directories(root / dir);
    stdfs::copy_file(GLYPHWICK_PROGRAM, root / "glyphwick");
    // The mode 0750 is checked after the update to show that the installer keeps it.
    stdfs::permissions(root / "glyphwick", stdfs::perms(0750));
}

TEST(ProgramUpdate, WithoutTestHooksTheHostAddressAndKeyCannotBeReplaced) {
    testing::TempDir root;
    makeRoot(root);
    fakes::UpdateHost host;
    host.Publish("99.0", "/files/glyphwick-99.0", kNewBuild);
    Copy copy(root.Path(), host, {"--serve"});
    ASSERT_TRUE(copy.Start()) << copy.Output();
    auto checked = copy.Call("CheckForUpdates", Json{true});
    // This build has no address or key of its own: the environment's are not taken instead.
    EXPECT_TRUE(checked.contains("error")) << checked.dump();
    // No request reached the fake host at all.
    EXPECT_TRUE(host.Requests().empty());
}

TEST(ProgramUpdate, ACopyOfTheProgramReplacesItselfWithASignedRelease) {
    testing::TempDir root;
    makeRoot(root);
    fakes::UpdateHost host;
    host.Publish("99.0", "/files/glyphwick-99.0", kNewBuild);

    auto relaunched = root / "relaunched.txt";
    // Kills the relaunched new build on every way out of the test, including a failed assertion.
    struct KillRelaunched {
        stdfs::path marker;
        ~KillRelaunched() { testing::KillMarked(marker); }
    } cleanup{relaunched};
    {
        // Copy lives in its own scope, so the old program's reader is joined before the test waits
        // for the installer.
        Copy copy(root.Path(), host);
        ASSERT_TRUE(copy.Start()) << copy.Output();
        auto checked = copy.Call("CheckForUpdates", Json{true});
        ASSERT_TRUE(checked.contains("result")) << checked.dump();
        EXPECT_EQ(checked["result"]["message"], "发现新版本 99.0");
        auto downloaded = copy.Call("DownloadUpdate");
        ASSERT_TRUE(downloaded.contains("result")) << downloaded.dump();
        EXPECT_EQ(downloaded["result"]["readyToInstall"], true);
        auto installed = copy.Call("InstallUpdateAndRestart");
        EXPECT_TRUE(installed.contains("result")) << installed.dump();
        EXPECT_EQ(copy.WaitExit(), 0) << "the program quits once the installer has taken over";
    }
    // A marker line: the bound on a hang, well past the installer's five-second health window.
    ASSERT_TRUE(testing::WaitUntil([&] { return stdfs::exists(root / "tmp/glyphwick-update.log") &&
                                                testing::ReadFile(root / "tmp/glyphwick-update.log")
                                                        .find("update succeeded") != std::string::npos; }))
        << (stdfs::exists(root / "tmp/glyphwick-update.log") ? testing::ReadFile(root / "tmp/glyphwick-update.log") : "");
    EXPECT_EQ(testing::ReadFile(root / "glyphwick"), kNewBuild);
    EXPECT_EQ(testing::FileMode(root / "glyphwick"), 0750u);
    // Exactly one process recorded itself in the marker, so the new build was started once.
    EXPECT_EQ(testing::MarkedPids(relaunched).size(), 1u);
    EXPECT_NE(testing::ReadFile(relaunched).find(" --serve --test-hooks"), std::string::npos)
        << "the new build starts as the old one was started";
    // The backup, the staged build and the downloaded file are all cleaned up.
    for (const char* gone : {"glyphwick.old", "glyphwick.update-new", "config/updates/Glyphwick-99.0-linux-amd64.new"})
        EXPECT_FALSE(stdfs::exists(root / gone)) << gone;
}

}  // namespace
}  // namespace glyphwick::updater
