// The start of the built Zem_Developer, headless, in an empty home folder and
// without a core service, until its window is shown, against a bare Qt
// Widgets program with the same kinds of widgets (bench_bare_window). Both
// end as soon as their first window has been painted (a library loaded into
// them, zem_bench_shown, ends them), so what is measured is the start.
//
// Times are wall times of the process; the counter "peak_mb" is its peak
// resident memory.

#include "BenchPrograms.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

void Start(benchmark::State& state, const std::string& program) {
    double peak = 0;
    for (auto _ : state) {
        // Each start in a home folder of its own, empty.
        const zembench::TBenchFolder home;
        const zembench::TChild child =
            zembench::RunChild({zembench::BesideThisProgram(program)}, false,
                               {{"QT_QPA_PLATFORM", "offscreen"},
                                {"LD_PRELOAD", ZEM_BENCH_SHOWN},
                                {"ZEM_HOME", home.Path() + "/"},
                                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-bench"}});
        if (!child.ok) {
            state.SkipWithError("the program failed");
            break;
        }
        state.SetIterationTime(child.wall);
        peak = std::max(peak, child.peakMb);
    }
    state.counters["peak_mb"] = peak;
}

void BM_Start_ZemDeveloper(benchmark::State& state) {
    Start(state, "Zem_Developer");
}

void BM_Start_BareWidgets(benchmark::State& state) {
    Start(state, "bench_bare_window");
}

BENCHMARK(BM_Start_ZemDeveloper)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_Start_BareWidgets)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
