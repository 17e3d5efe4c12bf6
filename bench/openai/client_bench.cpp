// The chat client's cost: CPU time and peak heap of the calling thread on a 1 MiB reply streamed as
// tens of thousands of tiny chunks, and how long a stop takes before headers, during a stall and
// during a large upload. The fake server runs in this process on threads of its own.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "ai/openai/client.h"
#include "fakes/chat_server.h"

namespace {

// Heap in use by the thread that calls the client (libcurl's own buffers excluded: it uses malloc).
thread_local std::size_t liveBytes = 0;
thread_local std::size_t peakBytes = 0;

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    liveBytes += malloc_usable_size(p);
    peakBytes = std::max(peakBytes, liveBytes);
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr)
        return;
    std::size_t size = malloc_usable_size(p);
    liveBytes -= std::min(size, liveBytes);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace glyphwick;
using namespace std::chrono_literals;

ai::openai::Request requestFor(const fakes::ChatServer& server) {
    ai::openai::Request r;
    r.baseURL = server.URL() + "/v1";
    r.apiKey = "sk-bench";
    r.model = "bench";
    r.mode = "custom";
    r.systemPrompt = "system";
    r.userPrompt = "user";
    return r;
}

void TinyChunks(benchmark::State& state) {
    const std::size_t chunk = state.range(0);
    const std::size_t replySize = 1 << 20;
    fakes::ChatServer server;
    fakes::Reply reply;
    std::size_t wire = 0;
    for (std::size_t sent = 0; sent < replySize; sent += chunk) {
        reply.pieces.push_back({0ms, fakes::DeltaEvent(std::string(chunk, 'x'))});
        wire += reply.pieces.back().data.size();
    }
    reply.pieces.push_back({0ms, "data: [DONE]\n\n"});
    server.Always(reply);
    ai::openai::Client client;
    auto request = requestFor(server);
    std::size_t peak = 0;
    for (auto _ : state) {
        std::size_t base = liveBytes;
        peakBytes = liveBytes;
        auto got = client.Complete({}, request);
        if (!got || got->size() != replySize)
            state.SkipWithError("wrong reply");
        peak = std::max(peak, peakBytes - base);
        server.ClearRequests();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire));
    state.counters["chunks"] = static_cast<double>(replySize / chunk);
    state.counters["wire_MiB"] = static_cast<double>(wire) / (1 << 20);
    state.counters["client_peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["process_maxrss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(TinyChunks)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

enum Phase { BeforeHeaders, Stall, Upload };

void StopLatency(benchmark::State& state) {
    const auto phase = static_cast<Phase>(state.range(0));
    fakes::ChatServer server;
    fakes::Reply reply;
    if (phase == Stall)
        reply.pieces.push_back({0ms, fakes::DeltaEvent("Hel")}), reply.ending = fakes::Ending::Hold;
    else
        reply.holdHeaders = true;
    server.Always(reply);
    auto request = requestFor(server);
    if (phase == Upload) {
        server.SetReadDelay(2ms);
        std::string image = "data:image/png;base64," + std::string(5'000'000, 'A');
        request.images = {image, image, image};
    }
    ai::openai::Client client;
    double worst = 0;
    double worstJoined = 0;
    for (auto _ : state) {
        server.ClearRequests();
        // From the stop request (a callback of the caller's token, run by request_stop) to the
        // moment the call returns in its own thread; the join adds only thread scheduling and exit.
        std::atomic<std::chrono::steady_clock::time_point> stoppedAt{};
        std::chrono::steady_clock::time_point returnedAt;
        std::jthread call([&](std::stop_token stop) {
            std::stop_callback mark(stop, [&] { stoppedAt = std::chrono::steady_clock::now(); });
            benchmark::DoNotOptimize(client.Complete(stop, request));
            returnedAt = std::chrono::steady_clock::now();
        });
        bool reached = phase == Upload ? server.WaitBodyBytes(1 << 20) : server.WaitHolding(0);
        if (!reached)
            state.SkipWithError("the call did not reach its phase");
        auto start = std::chrono::steady_clock::now();
        call.request_stop();
        call.join();
        auto joined = std::chrono::steady_clock::now();
        server.WaitEnded(0);  // the slow reader of this upload is done before the next one counts bytes
        double seconds = std::chrono::duration<double>(returnedAt - stoppedAt.load()).count();
        worst = std::max(worst, seconds);
        worstJoined = std::max(worstJoined, std::chrono::duration<double>(joined - start).count());
        state.SetIterationTime(seconds);
    }
    state.counters["worst_joined_ms"] = worstJoined * 1000;
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(StopLatency)
    ->ArgName("phase(0=before headers,1=stall,2=upload)")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
