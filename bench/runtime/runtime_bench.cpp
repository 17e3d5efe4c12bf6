// Whole processes against the built runtime archive (resources/runtime/runtime.7z):
// - unpacking it with the runtime manager's command line, `7za x ARCHIVE -oTMP -y -bsp1`;
// - interpreter start with and without the runtime's font hook, bare and importing pyplot.
//   build/release/bench/runtime/runtime_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;
using namespace glyphwick;

const fs::path kArchive = fs::path(GLYPHWICK_SOURCE_DIR) / "resources/runtime/runtime.7z";

// A temporary folder for the whole program, removed at exit.
struct TempRoot {
    fs::path path;
    TempRoot() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/glyphwick-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& tempRoot() {
    static const TempRoot root;
    return root.path;
}

bool unpack(const fs::path& dir) {
    auto out = process::RunToEnd(process::Command("7za", {"x", kArchive.string(), "-o" + dir.string(), "-y", "-bsp1"}));
    return out && out->exit.Success();
}

void BM_Unpack(benchmark::State& state) {
    const auto dir = tempRoot() / "unpack";
    for (auto _ : state) {
        if (!unpack(dir)) {
            state.SkipWithError("7za failed (is resources/runtime/runtime.7z built?)");
            break;
        }
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(kArchive)) / 1e6;
}
BENCHMARK(BM_Unpack)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// One unpacked runtime for the start-up benchmarks; its .pth file is rewritten with or without the hook.
const fs::path& sharedRuntime() {
    static const fs::path dir = [] {
        auto dir = tempRoot() / "runtime";
        if (!unpack(dir))
            dir.clear();
        return dir;
    }();
    return dir;
}

void setHook(const fs::path& runtime, bool on) {
    std::ofstream pth(runtime / "lib/python3.11/site-packages/glyphwick-runtime.pth", std::ios::trunc);
    pth << "../../../Lib/site-packages\n";
    if (on)
        pth << "import glyphwick_fonts; glyphwick_fonts.install()\n";
}

// Arguments: hook on (1) or off (0); script 0 = "pass", 1 = "import matplotlib.pyplot".
void BM_InterpreterStart(benchmark::State& state) {
    const auto& runtime = sharedRuntime();
    if (runtime.empty()) {
        state.SkipWithError("7za failed (is resources/runtime/runtime.7z built?)");
        return;
    }
    setHook(runtime, state.range(0) == 1);
    auto options = process::Command(runtime / "bin/python3",
                                    {"-c", state.range(1) == 0 ? "pass" : "import matplotlib.pyplot"});
    const auto home = tempRoot() / "home";
    options.env = process::MergeEnv([&] {
        auto env = process::CurrentEnv();
        env.push_back("HOME=" + home.string());
        env.push_back("MPLCONFIGDIR=" + (home / "mpl").string());
        env.push_back("MPLBACKEND=Agg");
        return env;
    }());
    process::RunToEnd(options);  // warm the font cache and the page cache
    for (auto _ : state) {
        auto out = process::RunToEnd(options);
        if (!out || !out->exit.Success()) {
            state.SkipWithError("interpreter failed");
            break;
        }
    }
}
BENCHMARK(BM_InterpreterStart)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"hook", "pyplot"})
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
