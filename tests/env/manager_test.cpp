/*
 * Tests Manager, which reports whether an unpacked Python runtime is usable, unpacks it from a 7z
 * archive with an external extractor when it is not, and rebuilds it on request. Fixture lays out
 * an application root with fixed locations, a fake workspace provider and a progress recorder. It
 * also writes extractor shell scripts that log their arguments and working folder. Status tests
 * check codes, items and JSON. EnsureReady and Rebuild tests check the order and percentages of
 * progress reports, error messages, removal of the temporary folder and that early failures leave
 * the runtime untouched.
 */
#include "env/manager.h"

#include <signal.h>
#include <sys/stat.h>

#include <barrier>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"

namespace glyphwick::env {
namespace {

namespace stdfs = std::filesystem;
using testing::WriteFile;

// An application root with a stub runtime source, a fake archive file and a fake extractor script.
struct Fixture {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    testing::FakeWorkspaces workspaces;
    // Every Progress passed to the callback from progress(), in the order it arrived.
    std::vector<Progress> reports;

    Fixture() {
        locations.runtime = root / "runtime";
        locations.archive = root / "resources/runtime/runtime.7z";
        locations.extractor = root / "resources/runtime/7zip/7za";
        locations.temp = root / "runtime.tmp";
        // A non-ASCII folder name, so workspace creation runs on a path with multibyte UTF-8
        // characters.
        workspaces.current = root / "Scripts/工作区";
    }

    // Builds a new Manager on each call, with the system's file operations. Tests that need state
    // kept between Status calls hold one instance.
    Manager manager(std::chrono::milliseconds probeTimeout = kImportProbeTimeout) {
        return Manager(workspaces, locations, SystemInstallOps(), probeTimeout);
    }
    ProgressFn progress() {
        // Captures this, so the callback stays valid only while the Fixture lives.
        return [this](const Progress& p) { reports.push_back(p); };
    }
    // Each report becomes "stage percent", for example "extracting 24", so whole sequences compare
    // as plain strings.
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& p : reports)
            out.push_back(p.Stage + " " + std::to_string(p.Percent));
        return out;
    }
    // The content is not a valid archive; the scripted extractors never read it.
    void archive() { WriteFile(locations.archive, "7z"); }
    // The extractor runs this shell body with the arguments of the real one; its arguments and working
    // directory are logged.
    void extractor(std::string_view body) {
        // The script writes each argument and then its working folder, one per line, to
        // extractor.log before running body. The log therefore exists even when body fails.
        WriteFile(locations.extractor, "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$(pwd)\" > \"" + (root / "extractor.log").string() +
                                           "\"\n" + std::string(body) + "\n");
        stdfs::permissions(locations.extractor, stdfs::perms(0755));
    }
    // An extractor that fills its -o folder with a stub runtime, printing progress as 7-Zip does in a pipe.
    void goodExtractor() {
        testing::MakeStubRuntime(root / "stub-source");
        // ${3#-o} strips -o from the third argument, giving the output folder. The printf writes
        // percentages separated by backspaces and a carriage return, including a 5% after 7% that
        // must not be reported.
        extractor("out=${3#-o}\nprintf '  0%% 1\\b\\b\\b\\b\\b  7%% 2 - bin\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b  5%%\\r100%% 9 - Lib'\ncp -r " +
                  (root / "stub-source").string() + "/. \"$out\"");
    }
};

TEST(RuntimeStatus, Codes) {
    struct Case {
        std::string_view name;
        bool archive;
        std::vector<std::string> remove;
        std::map<std::string, std::string> inits;
        std::string code;
        std::vector<std::string> missing;
    };
    // Each case builds an intact stub runtime, optionally adds the archive, removes the listed
    // paths and compares the result. inits gives a package's __init__.py body.
    for (const auto& c : std::initializer_list<Case>{
             {"intact", true, {}, {}, "ready", {}},
             {"intact without archive", false, {}, {}, "ready", {}},
             {"no interpreter", true, {"bin/python3"}, {}, "python_executable_missing", {"Python 解释器"}},
             {"no interpreter, no archive", false, {"bin/python3"}, {}, "runtime_archive_missing", {"Python 解释器"}},
             {"no scipy folder", true, {"Lib/site-packages/scipy"}, {}, "runtime_incomplete", {"SciPy"}},
             {"scipy broken", true, {}, {{"scipy", "raise ImportError('broken')"}}, "python_package_unhealthy", {"SciPy"}},
             {"two broken", true, {}, {{"numpy", "1/0"}, {"PyQt5", "import nothing_here"}}, "python_package_unhealthy",
              {"NumPy", "PyQt5"}},
         }) {
        Fixture f;
        testing::MakeStubRuntime(f.locations.runtime, c.inits);
        if (c.archive)
            f.archive();
        for (const auto& r : c.remove)
            stdfs::remove_all(f.locations.runtime / r);
        // A missing interpreter yields runtime_archive_missing when the archive is also absent and
        // python_executable_missing when it is present. An intact runtime is ready with or without
        // the archive.
        auto status = f.manager().Status();
        ASSERT_TRUE(status.has_value()) << status.error().Message();
        EXPECT_EQ(status->Code, c.code) << c.name;
        EXPECT_EQ(status->Missing, c.missing) << c.name;
        EXPECT_TRUE(ToJson(*status)["missing"].is_array()) << c.name << ": always a list";
        EXPECT_EQ(status->Ready, c.code == "ready") << c.name;
        EXPECT_EQ(status->Severity, c.code == "ready" ? "info" : "error") << c.name;
        // CanRebuild follows only the archive's presence here, whatever state the runtime is in.
        EXPECT_EQ(status->CanRebuild, c.archive) << c.name;
        EXPECT_EQ(status->RuntimeArchiveExists, c.archive) << c.name;
        // File items always; import items only when every file is there.
        EXPECT_EQ(status->Items.size(), c.remove.empty() ? 9u : 5u) << c.name;
    }
}

TEST(RuntimeStatus, UnhealthyItemsAndRecord) {
    Fixture f;
    testing::MakeStubRuntime(f.locations.runtime, {{"scipy", "raise ImportError('broken')"}});
    f.archive();
    auto status = f.manager().Status().value();
    EXPECT_EQ(status.Summary, "WinPython 已启动，但核心包导入失败");
    EXPECT_EQ(status.RecommendedAction, "建议重建 Runtime 以修复包依赖");
    EXPECT_EQ(status.RuntimeDir, f.locations.runtime.string());
    EXPECT_EQ(status.RuntimeArchivePath, f.locations.archive.string());
    // A time with a numeric offset has the example's length. One ending in Z is five characters
    // shorter, because Z takes the place of the six-character offset.
    EXPECT_EQ(status.CheckedAt.size(), std::string("2026-12-16T10:00:00+08:00").size() - (status.CheckedAt.back() == 'Z' ? 5 : 0));

    // Items 0 to 4 are file checks and 5 to 8 import checks, so 3 is SciPy's folder and 7 its
    // import. A failed import is reported with status missing and exists false.
    const auto& scipy = status.Items[3];
    EXPECT_EQ(ToJson(scipy).dump(),
              R"({"key":"scipy","label":"SciPy","relativePath":"Lib/site-packages/scipy","category":"filesystem","status":"ok","message":"已找到","exists":true})");
    EXPECT_EQ(ToJson(status.Items[7]).dump(),
              R"({"key":"scipy_import","label":"SciPy 导入检查","relativePath":"Lib/site-packages/scipy","category":"import","status":"missing","message":"导入失败","exists":false})");
    // Item 5, the first import check, still passes: one broken package does not fail the others.
    EXPECT_EQ(status.Items[5].Status, "ok");
    EXPECT_EQ(status.Items[5].Message, "导入成功");

    std::vector<std::string> keys;
    const auto json = ToJson(status);
    for (auto& [k, v] : json.items())
        keys.push_back(k);
    // The expected order is not alphabetical, so ToJson must keep keys in insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"ready", "code", "severity", "runtimeDir", "summary", "recommendedAction",
                                              "checkedAt", "items", "missing", "canRebuild", "runtimeArchivePath",
                                              "runtimeArchiveExists"}));
}

TEST(RuntimeStatus, ProbeInterpreterCrashes) {
    Fixture f;
    testing::MakeStubRuntime(f.locations.runtime);
    f.archive();
    // The interpreter writes to stderr and then kills itself with SIGSEGV, so the probe ends by
    // signal rather than by exit code.
    WriteFile(f.locations.runtime / "bin/python3", "#!/bin/sh\necho 'Fatal Python error: init failed' >&2\nkill -SEGV $$\n");
    auto status = f.manager().Status().value();
    EXPECT_EQ(status.Code, "python_runtime_broken");
    EXPECT_EQ(status.Summary, "WinPython 可执行但导入自检失败");
    EXPECT_TRUE(status.Missing.empty());
    // With the interpreter itself failing, no per-package import items appear. The five file items
    // plus one probe item make six, and nothing is listed as missing.
    ASSERT_EQ(status.Items.size(), 6u);
    EXPECT_EQ(ToJson(status.Items[5]).dump(),
              R"({"key":"python_import_probe","label":"Python 导入自检","relativePath":"","category":"runtime","status":"failed","message":"Fatal Python error: init failed","exists":false})");

    // Without any output the process's own error is the message.
    WriteFile(f.locations.runtime / "bin/python3", "#!/bin/sh\nexit 7\n");
    EXPECT_EQ(f.manager().Status().value().Items[5].Message, "exit status 7");
}

TEST(RuntimeEnsure, ReadyRuntimeIsLeftAlone) {
    Fixture f;
    testing::MakeStubRuntime(f.locations.runtime);
    ASSERT_TRUE(f.manager().EnsureReady(f.progress()).has_value());
    // An intact runtime skips extraction, going from 6 and 12 straight to 100.
    EXPECT_EQ(f.stages(), (std::vector<std::string>{"preparing 6", "checking 12", "ready 100"}));
    // The workspace folder is requested exactly once and exists afterwards.
    EXPECT_EQ(f.workspaces.currentCalls, 1);
    EXPECT_TRUE(stdfs::is_directory(f.workspaces.current));
}

TEST(RuntimeEnsure, UnpacksWithTheExtractorAndReportsInOrder) {
    Fixture f;
    f.archive();
    f.goodExtractor();
    ASSERT_TRUE(f.manager().EnsureReady(f.progress()).has_value());
    // 0% maps onto the launch report's 24 and is still reported once; the later 5% is not.
    EXPECT_EQ(f.stages(), (std::vector<std::string>{"preparing 6", "checking 12", "extracting 18", "extracting 24",
                                                    "extracting 24", "extracting 28", "extracting 86", "extracting 86",
                                                    "installing 92", "ready 100"}));
    // Report 3 is the launch at 24. Reports 4 to 6 carry the extractor's 0, 7 and 100 percent,
    // mapped to 24, 28 and 86.
    EXPECT_EQ(f.reports[3].Message, "Launching 7z extractor");
    EXPECT_EQ(f.reports[4].Message, "Extracting runtime 0%");
    EXPECT_EQ(f.reports[5].Message, "Extracting runtime 7%");
    EXPECT_EQ(f.reports[6].Message, "Extracting runtime 100%");
    EXPECT_EQ(f.reports[7].Message, "Runtime archive extracted");
    // The extractor is called as x, archive, -o plus temp, -y, -bsp1, and runs in its own folder.
    // The folder is compared through canonical so a symlinked root still matches what the shell's
    // pwd prints.
    EXPECT_EQ(testing::ReadFile(f.root / "extractor.log"),
              "x\n" + f.locations.archive.string() + "\n-o" + f.locations.temp.string() + "\n-y\n-bsp1\n" +
                  stdfs::canonical(f.locations.extractor.parent_path()).string() + "\n");
    // After installing, the temporary folder is gone and a Status from a fresh Manager finds the
    // runtime ready.
    EXPECT_FALSE(stdfs::exists(f.locations.temp));
    EXPECT_TRUE(f.manager().Status().value().Ready);
}

TEST(RuntimeEnsure, FailedImportWithEveryFilePresentUnpacksAgain) {
    Fixture f;
    f.archive();
    f.goodExtractor();
    testing::MakeStubRuntime(f.locations.runtime, {{"scipy", "raise ImportError('broken')"}});
    // Every file exists but scipy fails to import, so EnsureReady unpacks again. The empty
    // __init__.py afterwards shows that the copy from stub-source replaced the broken one.
    ASSERT_TRUE(f.manager().EnsureReady(f.progress()).has_value());
    EXPECT_EQ(f.stages()[2], "extracting 18");
    EXPECT_EQ(f.stages().back(), "ready 100");
    EXPECT_EQ(testing::ReadFile(f.locations.runtime / "Lib/site-packages/scipy/__init__.py"), "");
}

TEST(RuntimeEnsure, Failures) {
    struct Case {
        std::string_view name;
        bool archive;
        std::optional<std::string> extractorBody;
        std::string want;  // with ROOT for the application root
    };
    // When the extractor fails, its stderr is the message if there is any, else its stdout, else
    // its exit status. Garbage on stdout with exit 0 passes extraction but fails the completeness
    // check that follows.
    for (const auto& c : std::initializer_list<Case>{
             {"no archive", false, "exit 0", "runtime archive not found: ROOT/resources/runtime/runtime.7z"},
             {"no extractor", true, std::nullopt, "runtime extractor not found: ROOT/resources/runtime/7zip/7za"},
             {"extractor fails", true, "echo 'some progress'; printf 'ERROR: Data Error : x\\n' >&2; exit 2",
              "extract runtime archive with 7z: ERROR: Data Error : x\n"},
             {"extractor fails quietly, stdout only", true, "echo 'Can not open the file as archive'; exit 2",
              "extract runtime archive with 7z: Can not open the file as archive\n"},
             {"extractor fails silently", true, "exit 2", "extract runtime archive with 7z: exit status 2"},
             {"extractor prints garbage", true, "head -c 4000 /dev/urandom | tr -d '\\000'; exit 0",
              "runtime extracted but still incomplete"},
         }) {
        Fixture f;
        if (c.archive)
            f.archive();
        if (c.extractorBody)
            f.extractor(*c.extractorBody);
        auto ensured = f.manager().EnsureReady(f.progress());
        ASSERT_FALSE(ensured.has_value()) << c.name;
        auto want = c.want;
        // Only the first ROOT is replaced; each expected message holds at most one.
        if (auto at = want.find("ROOT"); at != std::string::npos)
            want.replace(at, 4, f.root.Path().string());
        EXPECT_EQ(ensured.error().Message(), want) << c.name;
        // Whatever fails, the temporary folder is removed and the reported percentages never go
        // down.
        EXPECT_FALSE(stdfs::exists(f.locations.temp)) << c.name;
        for (size_t i = 1; i < f.reports.size(); ++i)
            EXPECT_GE(f.reports[i].Percent, f.reports[i - 1].Percent) << c.name;
    }
}

TEST(RuntimeEnsure, WorkspaceErrorStops) {
    Fixture f;
    // A file named Scripts blocks creation of the workspace folder, so EnsureReady stops after its
    // first report.
    WriteFile(f.root / "Scripts", "a file where the folder belongs");
    auto ensured = f.manager().EnsureReady(f.progress());
    ASSERT_FALSE(ensured.has_value());
    EXPECT_EQ(f.stages(), std::vector<std::string>{"preparing 6"});
}

TEST(RuntimeRebuild, ReplacesTheRuntime) {
    Fixture f;
    f.archive();
    f.goodExtractor();
    testing::MakeStubRuntime(f.locations.runtime);
    WriteFile(f.locations.runtime / "stale.txt", "old");
    // An empty running-check callback is accepted.
    ASSERT_TRUE(f.manager().Rebuild(f.progress(), {}).has_value());
    EXPECT_EQ(f.stages().front(), "rebuilding 8");
    EXPECT_EQ(f.stages()[1], "checking 12");
    EXPECT_EQ(f.stages()[2], "extracting 18") << "the runtime is gone, so it always unpacks";
    EXPECT_FALSE(stdfs::exists(f.locations.runtime / "stale.txt"));
    EXPECT_TRUE(f.manager().Status().value().Ready);
}

TEST(RuntimeRebuild, MissingArchiveIsTheFileSystemError) {
    Fixture f;
    testing::MakeStubRuntime(f.locations.runtime);
    auto rebuilt = f.manager().Rebuild(f.progress(), {});
    ASSERT_FALSE(rebuilt.has_value());
    // The archive is checked before anything is reported or deleted. Its absence comes back as a
    // file-system not-exist error.
    EXPECT_TRUE(rebuilt.error().IsNotExist());
    EXPECT_TRUE(f.reports.empty());
    EXPECT_TRUE(stdfs::exists(f.locations.runtime / "bin/python3")) << "nothing was deleted";
}

// The stub interpreter notes each start in a log, so probes can be counted.
int probes(const stdfs::path& log) {
    if (!stdfs::exists(log))
        return 0;
    auto text = testing::ReadFile(log);
    // Each start appends one line, so the newline count equals the number of starts.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

void countStarts(const stdfs::path& runtime, const stdfs::path& log) {
    auto interpreter = runtime / "bin/python3";
    auto body = testing::ReadFile(interpreter);
    // The echo goes right after the shebang, and substr drops the body's own first line, which the
    // new header replaces. If the body had no newline, find would give npos, and npos + 1 wraps to
    // 0, keeping the whole body.
    WriteFile(interpreter, "#!/bin/sh\necho start >> \"" + log.string() + "\"\n" + body.substr(body.find('\n') + 1));
}

TEST(RuntimeStatus, ReusesAPassedProbeWhileTheRuntimeIsUnchanged) {
    Fixture f;
    f.archive();
    testing::MakeStubRuntime(f.locations.runtime);
    const auto log = f.root / "starts.log";
    countStarts(f.locations.runtime, log);
    // One Manager serves every step, so a passed probe can be reused between Status calls.
    auto manager = f.manager();
    struct Step {
        std::string_view name;
        std::function<void()> change;
        std::string code;
        int probes;  // in all, after the step
    };
    const auto scipyInit = f.locations.runtime / "Lib/site-packages/scipy/__init__.py";
    // Each step's probes is a running total. A passed probe is reused until a file under a package
    // changes, a package folder is swapped or the interpreter's mode changes. A failed probe runs
    // again on every call.
    for (const auto& step : std::initializer_list<Step>{
             {"first question probes", [] {}, "ready", 1},
             {"unchanged: no probe", [] {}, "ready", 1},
             {"package broken", [&] { WriteFile(scipyInit, "raise ImportError('broken')"); }, "python_package_unhealthy", 2},
             {"a failed probe is never reused", [] {}, "python_package_unhealthy", 3},
             {"package mended", [&] { WriteFile(scipyInit, ""); }, "ready", 4},
             {"unchanged again", [] {}, "ready", 4},
             {"package folder replaced",
              [&] {
                  // The old folder is moved aside and a new one is created at the same path.
                  stdfs::rename(f.locations.runtime / "Lib/site-packages/numpy", f.root / "old-numpy");
                  WriteFile(f.locations.runtime / "Lib/site-packages/numpy/__init__.py", "");
              },
              "ready", 5},
             {"interpreter mode changed", [&] { stdfs::permissions(f.locations.runtime / "bin/python3", stdfs::perms(0700)); },
              "ready", 6},
         }) {
        step.change();
        auto status = manager.Status();
        ASSERT_TRUE(status.has_value()) << step.name;
        EXPECT_EQ(status->Code, step.code) << step.name;
        EXPECT_EQ(status->Items.size(), 9u) << step.name << ": the reused probe still reports its items";
        EXPECT_EQ(probes(log), step.probes) << step.name;
    }
    // Files are checked on every question, also while the probe is reused.
    stdfs::remove_all(f.locations.runtime / "Lib/site-packages/PyQt5");
    EXPECT_EQ(manager.Status().value().Code, "runtime_incomplete");
}

TEST(RuntimeStatus, HungProbeTimesOut) {
    Fixture f;
    testing::MakeStubRuntime(f.locations.runtime);
    const auto pidFile = f.root / "probe.pid";
    // exec replaces the shell with sleep, so the pid written is the process the probe has to stop.
    WriteFile(f.locations.runtime / "bin/python3", "#!/bin/sh\necho $$ > \"" + pidFile.string() + "\"\nexec sleep 300\n");
    // A 0.5 s probe limit; the message checked below states it in seconds.
    auto manager = f.manager(std::chrono::milliseconds(500));
    auto status = std::async(std::launch::async, [&] { return manager.Status(); });
    // A guard against a hang, not a measurement: without a time-out the probe never returns.
    if (status.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the probe hangs";
        ::kill(std::stoi(testing::ReadFile(pidFile)), SIGKILL);
    }
    // If the guard fired, sleep was killed, so get() can still return.
    auto got = status.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Code, "python_runtime_broken");
    ASSERT_EQ(got->Items.size(), 6u);
    EXPECT_EQ(got->Items[5].Message, "import probe did not finish within 0.5 s; the interpreter was stopped");
    // BecomesGone watches the pid the stub wrote, which exec kept for sleep.
    EXPECT_TRUE(testing::BecomesGone(std::stoi(testing::ReadFile(pidFile)))) << "the hung interpreter is killed";
}

// Two starts at once: one unpacks, the other waits and finds the runtime ready.
TEST(RuntimeEnsure, OneUnpackingAtATime) {
    Fixture f;
    f.archive();
    // No runtime exists yet, so both callers see one to unpack; the extractor copies from
    // stub-source.
    testing::MakeStubRuntime(f.root / "stub-source");
    // mkdir is atomic: a second extractor running at the same time fails loudly.
    const auto inside = f.root / "inside";
    // sleep 0.5 keeps the first extractor running while the second caller arrives. runs.log gets
    // one line per run.
    f.extractor("mkdir \"" + inside.string() + "\" || { echo overlapping >&2; exit 9; }\n"
                "echo run >> \"" + (f.root / "runs.log").string() + "\"\nsleep 0.5\n"
                "cp -r " + (f.root / "stub-source").string() + "/. \"${3#-o}\"\nrmdir \"" + inside.string() + "\"");
    auto manager = f.manager();
    // Both threads leave the barrier together, so their EnsureReady calls overlap.
    std::barrier together(2);
    auto ensure = [&] {
        together.arrive_and_wait();
        return manager.EnsureReady({});
    };
    auto first = std::async(std::launch::async, ensure);
    auto second = std::async(std::launch::async, ensure);
    auto a = first.get(), b = second.get();
    EXPECT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_TRUE(b.has_value()) << b.error().Message();
    // Exactly one run happened: the second caller waited and then found the runtime ready.
    EXPECT_EQ(testing::ReadFile(f.root / "runs.log"), "run\n");
}

TEST(RuntimeRebuild, RefusedWhileAScriptRuns) {
    Fixture f;
    f.archive();
    f.goodExtractor();
    testing::MakeStubRuntime(f.locations.runtime);
    int asked = 0;
    // The callback always reports a running script, and asked shows Rebuild consults it exactly
    // once.
    auto rebuilt = f.manager().Rebuild(f.progress(), [&] { return ++asked > 0; });
    ASSERT_FALSE(rebuilt.has_value());
    EXPECT_EQ(rebuilt.error().Message(), "请先停止当前 Python 进程，再重建 Runtime");
    EXPECT_EQ(asked, 1);
    // The refusal comes before any report, extractor run or deletion.
    EXPECT_TRUE(f.reports.empty());
    EXPECT_FALSE(stdfs::exists(f.root / "extractor.log"));
    EXPECT_TRUE(stdfs::exists(f.locations.runtime / "bin/python3")) << "nothing was deleted";
}

TEST(RuntimeRebuild, MissingExtractorKeepsTheRuntime) {
    Fixture f;
    f.archive();
    testing::MakeStubRuntime(f.locations.runtime);
    auto rebuilt = f.manager().Rebuild(f.progress(), {});
    // Without an extractor, Rebuild fails before deleting anything, so the old runtime still
    // passes Status.
    ASSERT_FALSE(rebuilt.has_value());
    EXPECT_EQ(rebuilt.error().Message(), "runtime extractor not found: " + f.locations.extractor.string());
    EXPECT_TRUE(f.reports.empty());
    EXPECT_TRUE(f.manager().Status().value().Ready) << "the working runtime is still there";
}

// The built archive, unpacked by the real 7za: the runtime imports its packages from itself.
TEST(RuntimeArchive, UnpacksIntoAReadyRuntime) {
    Fixture f;
    stdfs::create_directories(f.locations.archive.parent_path());
    // The archive path is a symlink to the built runtime archive, and the system's 7za replaces
    // the scripted extractors.
    stdfs::create_symlink(testing::RuntimeArchive(), f.locations.archive);
    f.locations.extractor = "/usr/bin/7za";
    testing::KeepMatplotlibOffHome();
    // On failure, the last report's message is printed as the reason.
    ASSERT_TRUE(f.manager().EnsureReady(f.progress()).has_value()) << f.reports.back().Message;
    EXPECT_EQ(f.reports.back(), (Progress{"ready", "Runtime ready", 100}));
    int extracting = 0;
    for (size_t i = 1; i < f.reports.size(); ++i) {
        EXPECT_GE(f.reports[i].Percent, f.reports[i - 1].Percent);
        // A bool adds as 0 or 1, counting per-percentage messages after the first report.
        extracting += f.reports[i].Message.starts_with("Extracting runtime ");
    }
    EXPECT_GT(extracting, 1) << "the extractor's percentages arrive while it runs";

    // numpy.__file__ guards against an empty namespace package passing the probe.
    auto out = process::RunToEnd(process::Command(
        f.locations.runtime / "bin/python3",
        {"-c", "import sys; sys.path = [p for p in sys.path if 'dist-packages' not in p]\n"
               "import numpy, matplotlib, scipy.linalg, PyQt5.QtCore\n"
               "print(numpy.__file__); print(matplotlib.__file__)"}));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->exit.Success()) << out->err;
    const auto prefix = (f.locations.runtime / "Lib/site-packages").string();
    EXPECT_TRUE(out->out.starts_with(prefix + "/numpy/")) << out->out;
    EXPECT_NE(out->out.find("\n" + prefix + "/matplotlib/"), std::string::npos) << out->out;
}

}  // namespace
}  // namespace glyphwick::env
