// One log line through the text log document against the least a log line can
// cost with the same discipline: open for appending, write, close.

#include "unLogFile.h"

#include "unCodec1251.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::string& Text() {
    static const std::string text = "Инициализация программы: модуль разработчика подключён";
    return text;
}

class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zembench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void BM_LogFileText_PutMessage(benchmark::State& state) {
    BenchFolder folder;
    auto file = kiv::Make<TLogFileText>(folder / "bench.log");
    for (auto _ : state)
        benchmark::DoNotOptimize(file->PutMessage(4, 4, Text()).get());
}
BENCHMARK(BM_LogFileText_PutMessage);

void BM_PlainAppend(benchmark::State& state) {
    BenchFolder folder;
    const std::string path = folder / "plain.log";
    // The bytes one line of the document holds: timestamp, type word, body, CR LF.
    const std::string line =
        "2024.01.05 13:07:09:042 INFO    Gen: " + kiv::Utf8ToCp1251(Text()) + "\r\n";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        ::close(fd);
    }
}
BENCHMARK(BM_PlainAppend);

} // namespace

BENCHMARK_MAIN();
