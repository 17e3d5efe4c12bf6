// ReadNote on a scene holding 20 MiB of pictures (PNG and JPEG files of 100 KiB to 4 MiB), beside
// the time of merely reading the same files and of merely encoding them: the first read of the scene
// (a new store each time, so every picture is read and encoded) and a repeated one (what the page's
// list sync does every two seconds). Reports asset MiB per second and the peak resident memory of
// the process after each benchmark (it only grows, so the order of registration matters: plain
// reading first, then ReadNote, then the encoder with every picture held in memory).

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/fs.h"
#include "store/scene_store.h"

namespace {

namespace stdfs = std::filesystem;
using namespace glyphwick;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::size_t kTotal = 20 * kMiB;
constexpr std::string_view kScene = "图片很多的场景";

class FixedWorkspace : public layout::WorkspaceDirs {
public:
    explicit FixedWorkspace(stdfs::path dir) : dir_(std::move(dir)) {}
    Result<layout::WorkspaceLease> Current() override {
        return layout::WorkspaceLease(dir_.filename().string(), dir_, std::shared_lock(gate_));
    }
    Result<layout::WorkspaceLease> Lease(std::string_view) override { return Fail("unused"); }
    Result<stdfs::path> CurrentDir() override { return dir_; }
    Result<std::pair<std::string, stdfs::path>> ReserveWorkspaceImport(std::string_view) override {
        return Fail("unused");
    }
    Result<stdfs::path> WorkspaceDir(std::string_view) override { return Fail("unused"); }

private:
    stdfs::path dir_;
    layout::WorkspaceGate gate_;
};

double peakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Compressed pictures look random; a real signature lets the type be sniffed as well.
std::string picture(std::mt19937_64& random, std::size_t size, bool png) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        auto word = random();
        std::memcpy(data.data() + i, &word, 8);
    }
    std::string_view magic = png ? std::string_view("\x89PNG\r\n\x1A\n", 8) : std::string_view("\xFF\xD8\xFF\xE0", 4);
    data.replace(0, magic.size(), magic);
    return data;
}

// Files of 100 KiB to 4 MiB, alternating PNG and JPEG, adding up to exactly 20 MiB.
std::vector<stdfs::path> makeScene(const stdfs::path& sceneDir) {
    std::mt19937_64 random(20261216);
    std::uniform_int_distribution<std::size_t> sizes(100 * kKiB, 4 * kMiB);
    std::vector<stdfs::path> files;
    std::size_t total = 0;
    for (int n = 1; total < kTotal; ++n) {
        std::size_t size = std::min(sizes(random), kTotal - total);
        if (kTotal - total - size < 100 * kKiB)
            size = kTotal - total;  // no remainder smaller than the smallest picture
        bool png = n % 2 == 1;
        auto path = sceneDir / "assets" / fmt::format("{:03d}-picture{}", n, png ? ".png" : ".jpg");
        if (!fs::CreateDirectories(path.parent_path()) || !fs::WriteFile(path, picture(random, size, png)))
            std::abort();
        // Pictures of a real scene were saved long before it is shown; fresh ones are not kept.
        stdfs::last_write_time(path, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
        files.push_back(path);
        total += size;
    }
    return files;
}

void reportRate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (stdfs::path(tmp && *tmp ? tmp : "/tmp") / "glyphwick-notes-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const stdfs::path workspace = pattern;
    const auto files = makeScene(workspace / kScene);
    FixedWorkspace workspaces(workspace);
    auto readNote = [&](benchmark::State& state, store::Store& store) {
        auto doc = store.ReadNote(kScene);
        if (!doc || doc->images.size() != files.size())
            state.SkipWithError("ReadNote failed");
        benchmark::DoNotOptimize(doc);
    };

    benchmark::RegisterBenchmark("ReadFilesOnly", [&](benchmark::State& state) {
        for (auto _ : state) {
            for (const auto& file : files) {
                auto content = fs::ReadFile(file);
                benchmark::DoNotOptimize(content);
            }
        }
        reportRate(state);
    })->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark("ReadNoteFirst", [&](benchmark::State& state) {
        for (auto _ : state) {
            store::Store store(workspaces);
            readNote(state, store);
        }
        reportRate(state);
    })->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark("ReadNoteRepeated", [&](benchmark::State& state) {
        store::Store store(workspaces);
        readNote(state, store);
        for (auto _ : state)
            readNote(state, store);
        reportRate(state);
    })->Unit(benchmark::kMillisecond);

    // The encoder alone, on the pictures already in memory: the floor under ReadNote.
    std::vector<std::string> contents;
    benchmark::RegisterBenchmark("EncodeOnly", [&](benchmark::State& state) {
        if (contents.empty())
            for (const auto& file : files)
                contents.push_back(fs::ReadFile(file).value());
        for (auto _ : state) {
            for (const auto& content : contents) {
                auto url = store::encodeDataUrl(".png", content);
                benchmark::DoNotOptimize(url);
            }
        }
        reportRate(state);
    })->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    stdfs::remove_all(workspace, ec);
    return 0;
}
