/*
 * Does one agent's work. WorkOnce takes a task, ProgramFileOf decides whether its text names a
 * .zem file, RunProgram runs that file and gathers the summary and reports, and Finish sends the
 * result back to the service. AgentLoop repeats WorkOnce and calls wait only after a look that
 * took nothing or failed. RunProgram feeds the file through a TProgramTextReader, and a condition
 * variable lets the run wake the caller's thread when it has more output to deliver.
 */
#include "zemAgentWork.h"

#include "aiProgramRun.h"
#include "unFormat.h"
#include "unProgramText.h"
#include "zemTaskXml.h"
#include "zemTasksService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>

namespace zem::agent {

namespace {

// Reports kept in a result beside the summary; the service keeps 64 KiB.
constexpr std::size_t MaxReportBytes = 48 * 1024;

void Log(const std::string& text) {
    std::fprintf(stderr, "zem-agent: %s\n", text.c_str());
    std::fflush(stderr);
}

// Opens a regular file for reading; null with the reason in `error`
// otherwise. The path may have become a FIFO or a device since it was looked
// at, so the open does not wait for a writer and the kind is checked on what
// was opened.
std::FILE* OpenRegularFile(const std::string& path, std::string& error) {
    // O_CLOEXEC keeps the descriptor out of any process started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    std::FILE* file = nullptr;
    if (::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = TextNotRegular;
    } else {
        // A regular file never blocks; reads go on in the usual mode.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ||
            !(file = ::fdopen(fd, "rb")))
            error = std::strerror(errno);
    }
    // Once fdopen succeeds the FILE owns the descriptor, and fclose will close it.
    if (!file)
        ::close(fd);
    return file;
}

} // namespace

std::optional<std::string> ProgramFileOf(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    // "  demo.zem\n" becomes "demo.zem"; blanks inside the path are kept.
    const std::string path = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    struct stat info {};
    // The length test rejects a bare ".zem", while "a.zem" (five characters) passes; stat follows
    // links, so a link to a regular file is accepted.
    if (path.size() <= 4 || path.compare(path.size() - 4, 4, ".zem") != 0 ||
        ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return path;
}

std::pair<bool, std::string> RunProgram(const std::string& path) {
    std::string openError;
    // run is declared after file, so it is destroyed before fclose runs on the handle that its
    // lambdas hold.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(OpenRegularFile(path, openError),
                                                            &std::fclose);
    if (!file)
        return {false, kiv::Format(TextCannotRun, {path, openError})};
    kiv::TProgramTextReader::TOptions options;
    options.Narrow = true;
    auto text = std::make_shared<kiv::TProgramTextReader>(
        [handle = file.get()](char* buffer, std::size_t size) {
            const std::size_t count = std::fread(buffer, 1, size, handle);
            // A count of zero without an error flag is end of file.
            if (count == 0 && std::ferror(handle))
                throw kiv::EKivError("cannot read the file");
            return count;
        },
        options);
    try {
        text->Open();
    } catch (const std::exception& e) {
        return {false, kiv::Format(TextCannotRun, {path, std::string(e.what())})};
    }
    TProgramSource source;
    source.Narrow = true;
    // Both the FILE position and the reader's state are reset, so a re-read starts from the first
    // byte.
    source.Rewind = [handle = file.get(), text] {
        std::rewind(handle);
        text->Restart();
    };
    source.Read = [text](char* buffer, std::size_t size) { return text->Read(buffer, size); };

    std::mutex lock;
    std::condition_variable ready;
    bool signalled = false;
    TProgramRun run;
    run.Start(std::move(source), [&] {
        std::lock_guard guard(lock);
        signalled = true;
        ready.notify_one();
    });
    std::string reports;
    int left = 0;
    const TProgramRun::TSink sink = [&](const TProgramRun::TReport& report) {
        // The limit is 49152 bytes; a report that would pass it is counted in left, and a shorter
        // report after it may still fit.
        if (reports.size() + report.Text.size() + 1 > MaxReportBytes) {
            ++left;
            return;
        }
        reports += report.Text + "\n";
    };
    for (;;) {
        // Ended stops the loop; More means output is waiting, so it is drained without blocking;
        // otherwise the loop sleeps until the run signals.
        const TProgramRun::TDelivery delivery = run.Deliver(sink);
        if (delivery.Ended)
            break;
        if (delivery.More)
            continue;
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return signalled; });
        signalled = false;
    }
    const TRunError error = run.End();
    std::string result = run.Summary(error) + "\n" + reports;
    if (left > 0)
        result += kiv::Format(TextMoreReports, {left}) + "\n";
    return {!error.Failed(), result};
}

bool WorkOnce(IZemTasks& tasks, const std::string& name) {
    // An empty answer means no task waits.
    const std::string answer = tasks.Take(zem::TBusCaller{}, name).get();
    if (answer.empty())
        return false;
    const zem::tasks::TTask task = zem::tasks::ReadTaskXml(answer);
    Log("took task " + std::to_string(task.Id));
    bool succeeded = false;
    std::string result;
    if (const std::optional<std::string> path = ProgramFileOf(task.Text)) {
        std::tie(succeeded, result) = RunProgram(*path);
    } else {
        // Only the first 200 characters of the text are quoted.
        result = kiv::Format(TextNotAProgram, {task.Text.substr(0, 200)});
    }
    // The service keeps at most this much; the reports were cut before.
    if (result.size() > zem::tasks::MaxTextBytes)
        result.resize(zem::tasks::MaxTextBytes);
    // A failed Finish is only logged; the task still counts as taken, so the loop goes on.
    const kiv::Status finished = tasks.Finish(zem::TBusCaller{}, task.Id, succeeded, result);
    if (finished.failed())
        Log("task " + std::to_string(task.Id) + " not finished: " + finished.Described());
    else
        Log("task " + std::to_string(task.Id) + (succeeded ? " done" : " failed"));
    return true;
}

int AgentLoop(IZemTasks& tasks, const std::string& name, bool once,
              const std::function<void()>& wait) {
    for (;;) {
        try {
            // After a task is taken, the loop looks again at once; with once it stops after one.
            if (WorkOnce(tasks, name) && !once)
                continue;
        } catch (const std::exception& e) {
            Log(kiv::Described(e));
            if (once)
                return 1;
        }
        if (once)
            return 0;
        wait();
    }
}

} // namespace zem::agent
