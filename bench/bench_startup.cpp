// The start of the built Zem_Developer, headless, in an empty home folder and
// without a core service, until its window is shown, against a bare Qt
// Widgets program with the same kinds of widgets (bench_bare_window). Both
// end as soon as their first window has been painted (a library loaded into
// them, zem_bench_shown, ends them), so what is measured is the start.
//
// Times are wall times of the process; the counter "peak_mb" is its peak
// resident memory. BM_Start_ZemDeveloper_LargeTexts starts with three kept
// 10 MB tabs and a 10 MB unsaved text in the recovery folder: they load after
// the window shows, so its start stays near a plain one.

#include "BenchPrograms.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Three kept tabs of 10 MB files and a recovered 10 MB text.
void PutLargeTexts(const std::string& home) {
    std::string text = "<program>\n";
    while (text.size() < 10u * 1024 * 1024)
        text += std::string(99, 'a') + "\n";
    text += "</program>\n";
    std::string documents = "<Documents><Count>3</Count><Active>0</Active>";
    for (int i = 0; i < 3; ++i) {
        const std::string file = home + "/work/big" + std::to_string(i) + ".zem";
        WriteBytes(file, text);
        documents += "<Tab" + std::to_string(i) + "><Name>big" + std::to_string(i) +
                     ".zem</Name><Path>" + file + "</Path><Line>5</Line><Column>1</Column></Tab" +
                     std::to_string(i) + ">";
    }
    WriteBytes(home + "/Configs/Zem_Developer.config",
               "<?xml version=\"1.0\"?>\n<Config>" + documents + "</Documents></Config>\n");
    // Taken over at each start and left again by the quick end.
    WriteBytes(home + "/Recovery/999999-0-0.zemrec",
               "ZemRecovery 1\nPath 0\n\nName 4\nText\nEncoding 5\nutf-8\nLineEnd 2\nlf\nText " +
                   std::to_string(text.size()) + "\n" + text + "\n");
}

void Start(benchmark::State& state, const std::string& program, bool largeTexts = false) {
    double peak = 0;
    const zembench::TBenchFolder kept;
    if (largeTexts)
        PutLargeTexts(kept.Path());
    for (auto _ : state) {
        // Each start in a home folder of its own, empty, or the one with the texts.
        const zembench::TBenchFolder fresh;
        const zembench::TBenchFolder& home = largeTexts ? kept : fresh;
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

void BM_Start_ZemDeveloper_LargeTexts(benchmark::State& state) {
    Start(state, "Zem_Developer", true);
}

void BM_Start_BareWidgets(benchmark::State& state) {
    Start(state, "bench_bare_window");
}

BENCHMARK(BM_Start_ZemDeveloper)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_Start_ZemDeveloper_LargeTexts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime();
BENCHMARK(BM_Start_BareWidgets)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
