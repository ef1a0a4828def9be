#pragma once

// What the benchmarks share: the generated programs of the Zem language (flat:
// one long list of elements under the program; nested: chains of elements
// 200 deep, close to what the parser accepts), a temporary folder, and a child
// process measured by the kernel (processor time, wall time, peak memory).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zembench {

enum class TShape { Flat, Nested };

struct TProgramFile {
    std::string path;
    long elements = 0;    // and as many reports
    bool counted = false; // its reports were counted once
};

class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zembench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~TBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TBenchFolder(const TBenchFolder&) = delete;
    TBenchFolder& operator=(const TBenchFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& Folder() {
    static const TBenchFolder folder;
    return folder.Path();
}

// A file beside the running benchmark.
inline std::string BesideThisProgram(const std::string& name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// The report of a flat program's element.
inline const std::string& FlatItemValue() {
    static const std::string value = "Hello World! Привет, мир!";
    return value;
}

// Writes a program of about `megabytes` MB once and answers it afterwards.
inline TProgramFile& Program(TShape shape, int megabytes) {
    static std::map<std::pair<int, int>, TProgramFile> files;
    TProgramFile& file = files[{static_cast<int>(shape), megabytes}];
    if (!file.path.empty())
        return file;

    const std::size_t target = static_cast<std::size_t>(megabytes) * 1024 * 1024;
    std::string text = "<program name=\"Bench\" class=\"Bench\">\r\n";
    long elements = 1;
    if (shape == TShape::Flat) {
        const std::string item =
            "  <call method=\"Zem.System.Write\" description=\"Вывод строки\">" + FlatItemValue() +
            "</call>\r\n";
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

struct TChild {
    bool ok = false;
    double processor = 0; // seconds, user and system
    double wall = 0;      // seconds
    double peakMb = 0;    // resident
    long lines = 0;       // of its output, when counted
};

// Runs a program (with the variables added to its environment), its output
// thrown away or counted in lines.
inline TChild RunChild(const std::vector<std::string>& arguments, bool countLines,
                       const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    TChild result;
    int pipe[2] = {-1, -1};
    if (countLines && ::pipe(pipe) != 0)
        return result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        return result;
    if (child == 0) {
        const int out = countLines ? pipe[1] : ::open("/dev/null", O_WRONLY);
        ::dup2(out, STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        if (countLines)
            ::close(pipe[0]);
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (countLines) {
        ::close(pipe[1]);
        char buffer[1 << 16];
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            result.lines += std::count(buffer, buffer + n, '\n');
        }
        ::close(pipe[0]);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    result.processor = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.peakMb = usage.ru_maxrss / 1024.0;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

} // namespace zembench
