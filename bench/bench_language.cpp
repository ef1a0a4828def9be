// The language service on the 10 MB flat program: diagnostics and outline
// from the file's bytes, against `xmllint --noout` on the same file; and a
// completion at a place in the middle once the analysis is made.
//
// Times are processor time: the service's thread for the analysis (reading
// the file included), the child's user and system time for xmllint, so both
// stay comparable on a busy machine.

#include "BenchPrograms.h"
#include "lnService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

using zem::language::TAnalysis;
using zembench::Program;
using zembench::TShape;

double ThreadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void BM_Language(benchmark::State& state, int megabytes) {
    const std::string& path = Program(TShape::Flat, megabytes).path;
    std::size_t diagnostics = 0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        const auto analysis = TAnalysis::FromBytes(ReadAll(path));
        const auto outline = analysis->Outline();
        benchmark::DoNotOptimize(outline.data());
        diagnostics = analysis->Diagnostics().size();
        state.SetIterationTime(ThreadSeconds() - start);
    }
    state.counters["diagnostics"] = static_cast<double>(diagnostics);
}

void BM_XmllintNoout(benchmark::State& state, int megabytes) {
    const std::string& path = Program(TShape::Flat, megabytes).path;
    for (auto _ : state) {
        const zembench::TChild child = zembench::RunChild({"xmllint", "--noout", path}, false);
        if (!child.ok) {
            state.SkipWithError("xmllint failed or is not installed");
            break;
        }
        state.SetIterationTime(child.processor);
    }
}

// A completion in the content of the root, half way through the text, and
// one inside a method name's quotes.
void BM_LanguageComplete(benchmark::State& state, int megabytes) {
    const auto analysis = TAnalysis::FromBytes(ReadAll(Program(TShape::Flat, megabytes).path));
    const std::string& text = analysis->Text();
    const std::size_t content = text.find("\r\n", text.size() / 2) + 2;
    const std::size_t value = text.find("method=\"", content) + 9;
    double longest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto elements = analysis->Complete(content);
        auto names = analysis->Complete(value);
        benchmark::DoNotOptimize(elements.data());
        benchmark::DoNotOptimize(names.data());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        longest = std::max(longest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["completion_ms"] = longest * 1000;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_Language_flat_10", BM_Language, 10)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_XmllintNoout_flat_10", BM_XmllintNoout, 10)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LanguageComplete_flat_10", BM_LanguageComplete, 10)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
