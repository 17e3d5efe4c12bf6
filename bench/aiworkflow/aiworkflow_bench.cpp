// The AI workflow's own cost: StartAIWorkflow until "ai:workflow_succeeded", with the fake chat server
// answering at once, against SaveAndRun until "run:ready" of the same figure, in the same process and
// alternating. The workflow waits its ready grace on purpose; overhead_pct is what it adds beyond
// that grace, relative to the plain run.
//
//   build/release/bench/aiworkflow/aiworkflow_bench --benchmark_counters_tabular=true

#include <chrono>

#include <benchmark/benchmark.h>

#include "ai/workflow/stack.h"

namespace glyphwick::ai::workflow::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kStart = "import matplotlib.pyplot as plt\nplt.plot([0, 1, 2], [0, 1, 4], color='blue')\nplt.show()\n";
constexpr std::string_view kFigure = "import matplotlib.pyplot as plt\nplt.plot([0, 1, 2], [0, 1, 4], color='red')\nplt.show()\n";

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Closes the figure left open and waits for its end, so the next measurement starts from rest.
void closeFigure(Stack& s) {
    (void)s.runs.Stop();
    s.sink.waitName("run:stopped");
    s.sink.clear();
}

double plainRun(Stack& s) {
    s.scene("bench", kStart);
    s.sink.clear();
    auto start = Clock::now();
    if (!s.runs.SaveAndRun("bench", kFigure))
        throw std::runtime_error("run failed to start");
    s.sink.waitName("run:ready");
    double ms = msSince(start);
    closeFigure(s);
    return ms;
}

double workflowRun(Stack& s) {
    s.scene("bench", kStart);
    s.sink.clear();
    auto start = Clock::now();
    auto session = s.workflows.Start(s.request(kOptimize, "bench", kStart));
    if (!session)
        throw std::runtime_error(session.error().Message());
    auto end = s.sink.waitEnd(session->id);
    double ms = msSince(start);
    if (end.name != "ai:workflow_succeeded")
        throw std::runtime_error("workflow did not succeed: " + end.payload.dump());
    closeFigure(s);
    return ms;
}

void BM_WorkflowAgainstPlainRun(benchmark::State& state) {
    Stack s;
    s.chat.Always(fakes::Reply::Json(Patch("color='blue'", "color='red'")));
    // One untimed pair first: the first figure of a process warms caches that both paths share.
    (void)plainRun(s);
    (void)workflowRun(s);
    double plain = 0, workflow = 0;
    for (auto _ : state) {
        // Alternate which goes first so drift in machine load hits both alike.
        double a, b;
        if (state.iterations() % 2 == 0) {
            a = plainRun(s);
            b = workflowRun(s);
        } else {
            b = workflowRun(s);
            a = plainRun(s);
        }
        plain += a;
        workflow += b;
        state.SetIterationTime(b / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    const double grace = std::chrono::duration<double, std::milli>(kReadyGrace).count();
    state.counters["run_ready_ms"] = plain / n;
    state.counters["workflow_ms"] = workflow / n;
    state.counters["grace_ms"] = grace;
    state.counters["overhead_ms"] = (workflow - plain) / n - grace;
    state.counters["overhead_pct"] = 100.0 * ((workflow - plain) / n - grace) / (plain / n);
}
BENCHMARK(BM_WorkflowAgainstPlainRun)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glyphwick::ai::workflow::testing

BENCHMARK_MAIN();
