// A run of the interpreter over generated programs of about 1, 10 and 50 MB, in
// two shapes (flat: one long list of elements under the program; nested:
// chains of elements 200 deep, close to what the parser accepts), against
// `xmllint --noout` on the same file.
//
// A run is what the workbench's run command and zem-run do: read the file, split
// it into lines, load them into the code frame, parse and walk, with a receiver
// that discards the reports, and free it all. Each run has a process of its own,
// as each xmllint has.
//
// Times are processor time (user and system) of the run, and of the xmllint
// child process: on a quiet machine that is the wall time of a file in the page
// cache, and it stays comparable on a busy one, where wall time mostly measures
// the wait for a processor. The wall time is kept as the counter "wall_ms".
//
// BM_Run_<shape>_<MB> and BM_Xmllint_<shape>_<MB> take the time per file.
// BM_RunPerElement_<shape>_<MB> is the same run with its time scaled to the
// element count of the 1 MB file, so that equal times mean equal time per element.

#include "aiInterpretator.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class TShape { Flat, Nested };

struct TProgramFile {
    std::string path;
    long elements = 0;
};

class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "zembench-run.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~TBenchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const std::string& Folder() {
    static const TBenchFolder folder;
    return folder.Path();
}

// Writes a program of about `megabytes` MB once and answers it afterwards.
const TProgramFile& Program(TShape shape, int megabytes) {
    static std::map<std::pair<int, int>, TProgramFile> files;
    TProgramFile& file = files[{static_cast<int>(shape), megabytes}];
    if (!file.path.empty())
        return file;

    const std::size_t target = static_cast<std::size_t>(megabytes) * 1024 * 1024;
    std::string text = "<program name=\"Bench\" class=\"Bench\">\r\n";
    long elements = 1;
    if (shape == TShape::Flat) {
        const std::string item = "  <call method=\"Zem.System.Write\" description=\"Вывод строки\">"
                                 "Hello World! Привет, мир!</call>\r\n";
        while (text.size() < target) {
            text += item;
            ++elements;
        }
    } else {
        const int depth = 200;
        while (text.size() < target) {
            for (int level = 0; level < depth; ++level)
                text += "<li comment=\"Шаг\">";
            text += "<do text=\"Выполнить действие\">значение</do>";
            for (int level = 0; level < depth; ++level)
                text += "</li>";
            text += "\r\n";
            elements += depth + 1;
        }
    }
    text += "</program>\r\n";

    file.path = Folder() + (shape == TShape::Flat ? "/flat-" : "/nested-") +
                std::to_string(megabytes) + ".xml";
    std::ofstream(file.path, std::ios::binary) << text;
    file.elements = elements;
    return file;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        const std::size_t end = at > start && text[at - 1] == '\r' ? at - 1 : at;
        lines.emplace_back(text, start, end - start);
        start = at + 1;
    }
    if (start < text.size())
        lines.emplace_back(text, start);
    return lines;
}

// Processor time in seconds, of this process or of its waited-for children.
double ProcessorTime(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One run in a child process, as xmllint runs in its own: both start from a
// fresh address space, so neither is helped by memory a previous run left
// behind. Answers whether the child reported every element.
bool RunInChild(const TProgramFile& file) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        long reports = 0;
        {
            auto interpreter = kiv::Make<TAIInterpretator>(kiv::Ptr<IAISource>(), 0);
            interpreter->OnMessage = [&reports](TMessageCategory, TMessageType,
                                                const std::string& format,
                                                const kiv::FormatArgs& args) {
                benchmark::DoNotOptimize(format.data());
                benchmark::DoNotOptimize(args.data());
                ++reports;
                return 1;
            };
            (void)interpreter->Stop();
            interpreter->LoadProgram(ReadLines(file.path));
            interpreter->RunNow();
            interpreter->Dispose();
        }
        ::_exit(reports == file.elements ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Run(benchmark::State& state, TShape shape, int megabytes, bool perElement) {
    const TProgramFile& file = Program(shape, megabytes);
    const TProgramFile& unit = Program(shape, 1);
    const double scale =
        perElement ? static_cast<double>(unit.elements) / static_cast<double>(file.elements) : 1.0;
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double processor = ProcessorTime(RUSAGE_CHILDREN);
        if (!RunInChild(file)) {
            state.SkipWithError("the run failed or did not report every element");
            break;
        }
        state.SetIterationTime((ProcessorTime(RUSAGE_CHILDREN) - processor) * scale);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["elements"] = static_cast<double>(file.elements);
    state.counters["wall_ms"] = benchmark::Counter(wall * 1000, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(file.path)));
}

void BM_Xmllint(benchmark::State& state, TShape shape, int megabytes) {
    const TProgramFile& file = Program(shape, megabytes);
    const std::string command = "xmllint --noout '" + file.path + "'";
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double processor = ProcessorTime(RUSAGE_CHILDREN);
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("xmllint failed or is not installed");
            break;
        }
        state.SetIterationTime(ProcessorTime(RUSAGE_CHILDREN) - processor);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["wall_ms"] = benchmark::Counter(wall * 1000, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(file.path)));
}

// Registered at start-up by main below, not by static objects.
void RegisterAll() {
    for (TShape shape : {TShape::Flat, TShape::Nested}) {
        const std::string name = shape == TShape::Flat ? "flat" : "nested";
        for (int megabytes : {1, 10, 50}) {
            const std::string suffix = "_" + name + "_" + std::to_string(megabytes);
            const int iterations = megabytes >= 50 ? 2 : megabytes >= 10 ? 5 : 20;
            benchmark::RegisterBenchmark(("BM_Run" + suffix).c_str(), BM_Run, shape, megabytes,
                                         false)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("BM_Xmllint" + suffix).c_str(), BM_Xmllint, shape,
                                         megabytes)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations)
                ->UseManualTime();
            benchmark::RegisterBenchmark(("BM_RunPerElement" + suffix).c_str(), BM_Run, shape,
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
