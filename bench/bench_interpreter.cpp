// The built zem-run over generated programs of about 1, 10 and 50 MB, in two
// shapes (flat: one long list of elements under the program; nested: chains
// of elements 200 deep, close to what the parser accepts), against `xmllint
// --stream --noout` on the same file: libxml2 reading the same text as a
// stream, with nothing to report.
//
// Each run is a process of its own, its output thrown away (> /dev/null).
// Times are processor time (user and system) of the child: both programs run
// on one thread, so on a quiet machine that is their wall time for a file in
// the page cache, and it stays comparable on a busy one, where wall time
// mostly measures the wait for a processor. Wall time is kept as the counter
// "wall_ms", the child's peak resident memory as "peak_mb".
//
// BM_ZemRun_<shape>_<MB> and BM_XmllintStream_<shape>_<MB> take the time per
// file. BM_ZemRunPerElement_<shape>_<MB> is the same run with its time scaled
// to the element count of the 1 MB file, so that equal times mean equal time
// per element. Before its first timed run, each file's reports are counted.

#include "BenchPrograms.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zembench::Program;
using zembench::RunChild;
using zembench::TChild;
using zembench::TProgramFile;
using zembench::TShape;

// zem-run beside this program.
std::string ZemRun() {
    return zembench::BesideThisProgram("zem-run");
}

void Measure(benchmark::State& state, const std::vector<std::string>& arguments, double scale,
             const TProgramFile& file) {
    double wall = 0;
    double peak = 0;
    for (auto _ : state) {
        const TChild child = RunChild(arguments, false);
        if (!child.ok) {
            state.SkipWithError("the program failed or is not installed");
            break;
        }
        state.SetIterationTime(child.processor * scale);
        wall += child.wall;
        peak = std::max(peak, child.peakMb);
    }
    state.counters["elements"] = static_cast<double>(file.elements);
    state.counters["wall_ms"] = benchmark::Counter(wall * 1000, benchmark::Counter::kAvgIterations);
    state.counters["peak_mb"] = peak;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(file.path)));
}

void BM_ZemRun(benchmark::State& state, TShape shape, int megabytes, bool perElement) {
    TProgramFile& file = Program(shape, megabytes);
    const TProgramFile& unit = Program(shape, 1);
    if (!file.counted) {
        // Every element reported, or the times mean nothing.
        const TChild count = RunChild({ZemRun(), file.path}, true);
        if (!count.ok || count.lines != file.elements) {
            state.SkipWithError("the run failed or did not report every element");
            return;
        }
        file.counted = true;
    }
    const double scale =
        perElement ? static_cast<double>(unit.elements) / static_cast<double>(file.elements) : 1.0;
    Measure(state, {ZemRun(), file.path}, scale, file);
}

void BM_XmllintStream(benchmark::State& state, TShape shape, int megabytes) {
    const TProgramFile& file = Program(shape, megabytes);
    Measure(state, {"xmllint", "--stream", "--noout", file.path}, 1.0, file);
}

// Registered at start-up by main below, not by static objects.
void RegisterAll() {
    for (TShape shape : {TShape::Flat, TShape::Nested}) {
        const std::string name = shape == TShape::Flat ? "flat" : "nested";
        for (int megabytes : {1, 10, 50}) {
            const std::string suffix = "_" + name + "_" + std::to_string(megabytes);
            const int iterations = megabytes >= 50 ? 2 : megabytes >= 10 ? 5 : 20;
            benchmark::RegisterBenchmark(("BM_ZemRun" + suffix).c_str(), BM_ZemRun, shape,
                                         megabytes, false)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("BM_XmllintStream" + suffix).c_str(), BM_XmllintStream,
                                         shape, megabytes)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("BM_ZemRunPerElement" + suffix).c_str(), BM_ZemRun, shape,
                                         megabytes, true)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations)
                ->UseManualTime();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
