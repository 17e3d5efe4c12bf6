/*
 * Checks that the Python runtime is complete and importable, and restores it from its archive when
 * it is not. evaluate stats each required path and, only when none is missing, calls probeImports,
 * which runs a generated import script and caches a passing answer under that script and a stat
 * fingerprint. ensure evaluates, unpacks with the extractor into a temporary folder, installs the
 * result and evaluates again. Public methods take mu_ before calling the lower-case ones.
 */
#include "env/manager.h"

#include <sys/stat.h>

#include <map>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "platform/process/process.h"

namespace glyphwick::env {

namespace {

namespace stdfs = std::filesystem;

// Does nothing without a listener; each stage passes a fixed overall percentage.
void report(const ProgressFn& progress, std::string_view stage, std::string_view message, int percent) {
    if (progress)
        progress(Progress{std::string(stage), std::string(message), percent});
}

// Any stat failure counts as absent.
bool present(const stdfs::path& path) {
    return fs::Stat(path).has_value();
}

// One try block per requirement prints key|ok or key|missing, e.g. numpy|ok; any Exception from an
// import counts as missing, so one broken package does not hide the rest.
std::string probeScript(const std::vector<const Requirement*>& probed) {
    std::string script = "import importlib";
    for (const auto* r : probed) {
        script += fmt::format(
            "\ntry:\n    importlib.import_module('{1}')\n    print('{0}|ok')\nexcept Exception:\n    print('{0}|missing')",
            r->Key, r->ImportName);
    }
    return script;
}

// Identity, mode, size and times of one path (of a link and of what it points to); "-" when absent.
void appendStat(std::string& out, const stdfs::path& path) {
    struct stat st{};
    // lstat does not follow a link, so a link's own inode and mtime are recorded before stat
    // records its target; a dangling link ends in -;.
    if (::lstat(path.c_str(), &st) != 0) {
        out += "-;";
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        out += fmt::format("l{}.{}.{}>", st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (::stat(path.c_str(), &st) != 0) {
            out += "-;";
            return;
        }
    }
    // The semicolon closes every entry, so each path keeps its own slot in the string.
    out += fmt::format("{}.{}.{:o}.{}.{}.{}.{}.{};", st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// The views point at string literals, so they outlive every status that copies them.
struct Verdict {
    std::string_view code, summary, action;
};

constexpr Verdict kArchiveMissing{"runtime_archive_missing", "缺少 resources/runtime/runtime.7z，无法自动修复内置 WinPython",
                                  "请补齐 resources/runtime/runtime.7z 后再重建 Runtime"};
constexpr Verdict kPythonMissing{"python_executable_missing", "WinPython 主程序缺失", "可以执行重建 Runtime 修复"};
constexpr Verdict kIncomplete{"runtime_incomplete", "WinPython 环境不完整", "建议重建 Runtime 以补齐缺失组件"};
constexpr Verdict kBroken{"python_runtime_broken", "WinPython 可执行但导入自检失败",
                          "建议重建 Runtime；若仍失败，再检查打包内容"};
constexpr Verdict kUnhealthy{"python_package_unhealthy", "WinPython 已启动，但核心包导入失败",
                             "建议重建 Runtime 以修复包依赖"};
constexpr Verdict kReady{"ready", "WinPython runtime ready", "无需处理"};

}  // namespace

// Fixed order, with the runtime folder itself first: two fingerprints are equal only when every
// slot has the same stat values.
std::string RuntimeFingerprint(const stdfs::path& runtimeDir, const std::vector<Requirement>& requirements) {
    std::string out;
    for (const char* fixed : {"", kInterpreterRelativePath, "pyvenv.cfg", "lib", "Lib/site-packages"})
        appendStat(out, runtimeDir / fixed);
    for (const auto& r : requirements) {
        appendStat(out, runtimeDir / r.RelativePath);
        // The interpreter row has no import name, so only its own path is added.
        if (!r.ImportName.empty())
            appendStat(out, runtimeDir / r.RelativePath / "__init__.py");
    }
    return out;
}

Manager::Manager(layout::WorkspaceDirs& workspaces, RuntimeLocations& locations, InstallOps install,
                 std::chrono::milliseconds probeTimeout)
    : workspaces_(workspaces), locations_(locations), install_(std::move(install)), probeTimeout_(probeTimeout) {}

Result<void> Manager::EnsureReady(const ProgressFn& progress) {
    // The workspace is checked before the lock, so a failure there returns without waiting for a
    // running unpack.
    report(progress, "preparing", "Preparing workspace", 6);
    TRY(workspaces_.CurrentDir());
    std::lock_guard lock(mu_);
    return ensure(progress);
}

Result<EnvironmentStatus> Manager::Status() {
    return EvaluateStatus(Requirements());
}

// busy is asked under the lock, so no start can begin between its answer and the removal.
Result<void> Manager::Rebuild(const ProgressFn& progress, std::function<bool()> busy) {
    std::lock_guard lock(mu_);
    if (busy && busy())
        return Fail("请先停止当前 Python 进程，再重建 Runtime");
    auto archive = TRY(locations_.RuntimeArchivePath());
    TRY(fs::Stat(archive));
    // Without the extractor the runtime could not come back: keep the one that is there.
    auto extractor = TRY(locations_.RuntimeExtractorPath());
    if (!present(extractor))
        return Fail(fmt::format("runtime extractor not found: {}", extractor.string()));
    report(progress, "rebuilding", "Rebuilding runtime", 8);
    // Clearing the cached probe makes the rebuilt runtime be probed afresh.
    goodProbe_.reset();
    // With the folder gone, ensure finds the runtime not ready and unpacks it again.
    TRY(fs::RemoveAll(TRY(locations_.RuntimeDir())));
    return ensure(progress);
}

Result<EnvironmentStatus> Manager::EvaluateStatus(const std::vector<Requirement>& requirements) {
    std::lock_guard lock(mu_);
    return evaluate(requirements);
}

// Returns false only when the probe process fails; failed imports still return true and add their
// labels to status.Missing for evaluate to read.
bool Manager::probeImports(const stdfs::path& runtimeDir, const std::vector<Requirement>& requirements,
                           EnvironmentStatus& status) {
    std::vector<const Requirement*> probed;
    for (const auto& r : requirements)
        if (!r.ImportName.empty())
            probed.push_back(&r);
    // Nothing to import: no items are added, and the probe counts as passed.
    if (probed.empty())
        return true;

    // Taken before the probe runs, so a change made while it runs is seen by the next question.
    const auto script = probeScript(probed);
    auto fingerprint = RuntimeFingerprint(runtimeDir, requirements);
    if (goodProbe_ && goodProbe_->script == script && goodProbe_->fingerprint == fingerprint) {
        status.Items.insert(status.Items.end(), goodProbe_->items.begin(), goodProbe_->items.end());
        return true;
    }
    // Cleared first, so a failing probe leaves no older passing answer behind.
    goodProbe_.reset();

    // Isolated: a package folder in the working folder must not stand in for the runtime's own.
    auto options = process::Command(runtimeDir / kInterpreterRelativePath, {"-I", "-c", script});
    options.timeout = probeTimeout_;
    auto output = process::RunToEnd(options);
    // Message order: run error, timeout, trimmed stderr, trimmed stdout, exit description.
    if (!output || output->timedOut || !output->exit.Success()) {
        std::string message;
        if (!output)
            message = output.error().Message();
        else if (output->timedOut)
            message = fmt::format("import probe did not finish within {:g} s; the interpreter was stopped",
                                  std::chrono::duration<double>(probeTimeout_).count());
        else if (auto err = text::TrimSpace(output->err); !err.empty())
            message = err;
        else if (auto out = text::TrimSpace(output->out); !out.empty())
            message = out;
        else
            message = output->exit.Text();
        status.Items.push_back(CheckItem{"python_import_probe", "Python 导入自检", "", "runtime", "failed", message, false});
        return false;
    }

    // Lines are split at the first bar; lines without one are skipped, and a repeated key keeps
    // its last value.
    std::map<std::string, std::string, std::less<>> results;
    std::string_view rest = text::TrimSpace(output->out);
    while (!rest.empty()) {
        auto newline = rest.find('\n');
        std::string_view line = text::TrimSpace(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        auto bar = line.find('|');
        if (bar != std::string_view::npos)
            results[std::string(line.substr(0, bar))] = std::string(line.substr(bar + 1));
    }
    std::vector<CheckItem> items;
    bool allOk = true;
    for (const auto* r : probed) {
        auto it = results.find(r->Key);
        // A key the script never printed counts as failed too.
        bool ok = it != results.end() && it->second == "ok";
        items.push_back(CheckItem{r->Key + "_import", r->Label + " 导入检查", r->RelativePath, "import",
                                  ok ? "ok" : "missing", ok ? "导入成功" : "导入失败", ok});
        if (!ok)
            status.Missing.push_back(r->Label);
        allOk = allOk && ok;
    }
    status.Items.insert(status.Items.end(), items.begin(), items.end());
    if (allOk)
        goodProbe_ = GoodProbe{script, std::move(fingerprint), std::move(items)};
    return true;
}

Result<EnvironmentStatus> Manager::evaluate(const std::vector<Requirement>& requirements) {
    auto runtimeDir = TRY(locations_.RuntimeDir());
    auto archive = TRY(locations_.RuntimeArchivePath());
    const bool archiveExists = present(archive);

    EnvironmentStatus status;
    std::optional<bool> pythonExists;
    for (const auto& r : requirements) {
        // A missing path adds its label to Missing, which chooses the verdict below.
        bool exists = present(runtimeDir / r.RelativePath);
        status.Items.push_back(CheckItem{r.Key, r.Label, r.RelativePath, "filesystem", exists ? "ok" : "missing",
                                         exists ? "已找到" : "缺失", exists});
        if (!exists)
            status.Missing.push_back(r.Label);
        if (r.Key == "python")
            pythonExists = exists;
    }
    // Without a python row in the table, the interpreter is looked up at its fixed path.
    if (!pythonExists)
        pythonExists = present(runtimeDir / kInterpreterRelativePath);
    status.RuntimeDir = runtimeDir.string();
    status.CheckedAt = timefmt::RFC3339Local(std::chrono::system_clock::now());
    status.CanRebuild = status.RuntimeArchiveExists = archiveExists;
    status.RuntimeArchivePath = archive.string();

    const Verdict* verdict = &kReady;
    // Missing files decide first: no archive, then no interpreter, then incomplete. Otherwise the
    // probe runs; if every folder exists but numpy fails to import, probeImports returns true with
    // Missing holding NumPy, and the verdict is kUnhealthy.
    if (!status.Missing.empty()) {
        verdict = !archiveExists ? &kArchiveMissing : !*pythonExists ? &kPythonMissing : &kIncomplete;
    } else if (!probeImports(runtimeDir, requirements, status)) {
        verdict = &kBroken;
    } else if (!status.Missing.empty()) {
        verdict = &kUnhealthy;
    }
    // Only the kReady pointer gives Ready and severity info.
    status.Ready = verdict == &kReady;
    status.Code = verdict->code;
    status.Summary = verdict->summary;
    status.RecommendedAction = verdict->action;
    status.Severity = status.Ready ? "info" : "error";
    return status;
}

// Progress goes 12, then 18 to 86 while unpacking, 92 while installing and 100 when ready.
Result<void> Manager::ensure(const ProgressFn& progress) {
    report(progress, "checking", "Checking runtime", 12);
    if (TRY(evaluate(Requirements())).Ready) {
        report(progress, "ready", "Runtime ready", 100);
        return {};
    }
    auto archive = TRY(locations_.RuntimeArchivePath());
    if (!present(archive))
        return Fail(fmt::format("runtime archive not found: {}", archive.string()));
    auto extractor = TRY(locations_.RuntimeExtractorPath());
    if (!present(extractor))
        return Fail(fmt::format("runtime extractor not found: {}", extractor.string()));

    report(progress, "extracting", "Extracting runtime", 18);
    auto tempDir = TRY(locations_.RuntimeTempDir());
    auto runtimeDir = TRY(locations_.RuntimeDir());
    // Clears leftovers of an earlier failed unpack.
    TRY(fs::RemoveAll(tempDir));
    TRY(fs::CreateDirectories(tempDir));
    std::error_code ec;
    stdfs::permissions(tempDir, stdfs::perms(0755), ec);

    auto installed = unpack(archive, extractor, tempDir, progress);
    if (installed) {
        report(progress, "installing", "Installing runtime", 92);
        installed = InstallRuntime(tempDir, runtimeDir, install_);
    }
    // The temporary folder is removed on failure, ignoring that removal's own error, and the first
    // error is returned.
    if (!installed) {
        (void)fs::RemoveAll(tempDir);
        return installed;
    }
    // An archive that lacks a required file fails here instead of passing as ready.
    if (!TRY(evaluate(Requirements())).Ready)
        return Fail("runtime extracted but still incomplete");
    report(progress, "ready", "Runtime ready", 100);
    return {};
}

Result<void> Manager::unpack(const stdfs::path& archive, const stdfs::path& extractor, const stdfs::path& tempDir,
                             const ProgressFn& progress) {
    report(progress, "extracting", "Launching 7z extractor", 24);
    ArchiveProgressParser parser(progress);
    std::string out, err;
    // x extracts with full paths, -o names the output folder, -y answers yes to every prompt and
    // -bsp1 sends progress to standard output.
    auto options = process::Command(extractor, {"x", archive.string(), "-o" + tempDir.string(), "-y", "-bsp1"});
    options.workDir = extractor.parent_path();
    // Both streams are drained by one thread, so the parser sees one chunk at a time.
    auto run = [&]() -> Result<process::ExitStatus> {
        auto child = TRY(process::Child::Spawn(options));
        TRY(child.Drain(
            [&](std::string_view c) {
                out.append(c);
                parser.Write(c);
            },
            [&](std::string_view c) {
                err.append(c);
                parser.Write(c);
            }));
        return child.Wait();
    };
    auto exit = run();
    // A last percentage without a line break still reaches the page.
    parser.Flush();
    if (exit && exit->Success()) {
        report(progress, "extracting", "Runtime archive extracted", 86);
        return {};
    }
    // Prefers captured stderr, then stdout, then the run error, then the exit description.
    std::string detail = !err.empty() ? err : !out.empty() ? out : !exit ? exit.error().Message() : exit->Text();
    return Fail(fmt::format("extract runtime archive with 7z: {}", detail));
}

}  // namespace glyphwick::env
