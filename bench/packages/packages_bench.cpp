// Scene package export and import of a scene holding 50 MiB of pictures, against Debian's zip -r and
// unzip of the same folder, all in one run so the figures share the machine's state.
//
//     build/bench/bench/packages/packages_bench --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "packages/packages.h"
#include "store/scene_store.h"
#include "workspaces/workspace_manager.h"

namespace {

namespace stdfs = std::filesystem;
using namespace glyphwick;

// 50 pictures of 1 MiB each make the 50 MiB scene.
constexpr int kPictures = 50;
constexpr std::size_t kPictureBytes = 1 << 20;
constexpr const char* kScene = "五十张图";

// Picture files are compressed data already: noise behind a PNG signature, one MiB each.
void writePicture(const stdfs::path& path, std::uint32_t seed) {
    std::string bytes(kPictureBytes, '\0');
    // The +1 keeps the state non-zero for seed 0; xorshift started from zero would stay zero and
    // yield all-zero bytes.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    // Overwrites the first 8 bytes with the PNG signature; the size stays at exactly one MiB.
    bytes.replace(0, 8, "\x89PNG\r\n\x1a\n");
    std::ofstream(path, std::ios::binary) << bytes;
}

// Members are built in declaration order. root comes first because the manager's path lambdas read
// it, and scenes and packages hold references to the members declared before them.
struct Fixture {
    stdfs::path root;
    workspaces::Manager manager;
    store::Store scenes{manager};
    packages::Transfers packages{manager, scenes};

    static stdfs::path makeRoot() {
        std::string pattern = (stdfs::temp_directory_path() / "glyphwick-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }

    // Setting TMPDIR process-wide keeps every temporary file the code under test creates inside
    // root, where the destructor removes it.
    Fixture()
        : root(makeRoot()),
          manager(workspaces::ManagerPaths{[this]() -> Result<stdfs::path> { return root / "Scripts"; },
                                           [this]() -> Result<stdfs::path> { return root / "config/ws.json"; }}) {
        const auto scene = root / "Scripts/工作区_01" / kScene;
        stdfs::create_directories(scene / "assets");
        std::ofstream(scene / "main.py") << "import matplotlib.pyplot as plt\nplt.show()\n";
        std::ofstream(scene / "note.md") << "图\n";
        for (int i = 0; i < kPictures; ++i)
            writePicture(scene / "assets" / ("图" + std::to_string(i) + ".png"), static_cast<std::uint32_t>(i));
        stdfs::create_directories(root / "out");
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        stdfs::create_directories(root / "tmp");
        // The package that both imports read.
        if (!packages.ExportScenePackage(kScene, package()))
            std::abort();
    }
    stdfs::path package() const { return root / "out/import.gwk"; }
    ~Fixture() { stdfs::remove_all(root); }

    stdfs::path workspace() const { return root / "Scripts/工作区_01"; }
};

// A function-local static: built by the first benchmark to run, shared by all four, and destroyed
// at exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Any non-zero exit of the shell command aborts the whole process rather than skipping one
// benchmark.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        std::abort();
}

void BM_ExportScenePackage(benchmark::State& state) {
    auto& f = fixture();
    const auto out = f.root / "out/scene.gwk";
    for (auto _ : state) {
        if (!f.packages.ExportScenePackage(kScene, out))
            state.SkipWithError("export failed");
    }
    // Reports the size of the package written by the last iteration.
    state.counters["bytes"] = static_cast<double>(stdfs::file_size(out));
}

void BM_ZipR(benchmark::State& state) {
    auto& f = fixture();
    const auto out = f.root / "out/scene.zip";
    for (auto _ : state) {
        // The old archive is removed first because zip -r given an existing archive updates it
        // instead of writing a new one.
        stdfs::remove(out);
        // Running from the workspace makes every archived path start with the scene's folder name.
        run("cd '" + f.workspace().string() + "' && zip -r -q '" + out.string() + "' '" + kScene + "'");
    }
    state.counters["bytes"] = static_cast<double>(stdfs::file_size(out));
}

void BM_ImportScenePackage(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto name = f.packages.ImportScenePackage(f.package());
        // Deleting the imported scene is untimed; it returns the workspace to the same state
        // before the next import.
        state.PauseTiming();
        if (!name || !f.scenes.DeleteScript(*name))
            state.SkipWithError("import failed");
        state.ResumeTiming();
    }
}

void BM_Unzip(benchmark::State& state) {
    auto& f = fixture();
    const auto dest = f.root / "unzipped";
    for (auto _ : state) {
        // unzip reads the same package file the import benchmark reads; the extracted tree is
        // removed untimed so each run writes into an empty destination.
        run("unzip -q '" + f.package().string() + "' -d '" + dest.string() + "'");
        state.PauseTiming();
        stdfs::remove_all(dest);
        state.ResumeTiming();
    }
}

// Run with --benchmark_enable_random_interleaving=true so that a busy moment of the shared machine
// does not fall on one side only.
BENCHMARK(BM_ExportScenePackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
// All four benchmarks use the same 3 iterations × 3 repetitions, so their figures are directly
// comparable.
BENCHMARK(BM_ZipR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_ImportScenePackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
