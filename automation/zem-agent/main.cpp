// zem-agent: a small agent of the family's tasks service. It takes tasks; a
// task whose text names an existing .zem file is run through the interpreter
// as the workbench runs a program, and finished with the run's summary and
// reports (failed when the run failed); any other task is finished as failed.

#include "aiProgramRun.h"
#include "unCommandLine.h"
#include "unDBusLink.h"
#include "unProgramText.h"
#include "zemTaskXml.h"
#include "zemTasksService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

namespace {

// Results the agent words itself.
constexpr const char* TextNotAProgram = "not a program file: %s";
constexpr const char* TextCannotRun = "cannot run %s: %s";
constexpr const char* TextMoreReports = "(%d more reports left out)";
// Reports kept in a result beside the summary; the service keeps 64 KiB.
constexpr std::size_t MaxReportBytes = 48 * 1024;
// Between two looks at the service when no Changed signal comes (a service
// that was restarted, a lease that ran out quietly).
constexpr int PollMs = 5000;

void Log(const std::string& text) {
    std::fprintf(stderr, "zem-agent: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string Usage() {
    return "Usage: zem-agent [--name NAME] [--once] [--address ADDRESS]\n"
           "\n"
           "An agent of the Zem family's tasks service (" +
           std::string(zem::dbus::TasksService) +
           "). It takes the oldest waiting task;\n"
           "a task whose text names an existing .zem file (relative to the current\n"
           "folder) is run as a program through the interpreter and finished with the\n"
           "run's summary and reports, failed when the run fails; any other task is\n"
           "finished as failed (\"not a program file: ...\"). The bus starts the service\n"
           "when it is installed and not running.\n"
           "\n"
           "  --name NAME        the agent's name in the list (1 to 64 letters, digits,\n"
           "                     \".\", \"_\", \"-\"; default zem-agent)\n"
           "  --once             take one task, or none, and exit\n"
           "  --address ADDRESS  use this bus instead of the session bus\n"
           "  -h, --help         show this text and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "Without --once it works until stopped, waking at each change of the list and\n"
           "every 5 s. Exit status: 0, or 1 when the service cannot be reached.\n";
}

struct TSettings {
    std::string Name = "zem-agent";
    bool Once = false;
    std::string Address;
};

std::variant<TSettings, int> ReadSettings(int argc, char** argv) {
    static constexpr kiv::TCommandOption Options[] = {
        {"--name", true}, {"--once", false}, {"--address", true}};
    kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, Options);
    if (line.Error.empty() && !line.Arguments.empty())
        line.Error = "unexpected argument \"" + line.Arguments.front() + "\"";
    if (const std::optional<int> status = kiv::AnswerCommonOptions(line, "zem-agent", Usage()))
        return *status;
    TSettings settings;
    settings.Name = line.Value("--name").value_or(settings.Name);
    settings.Once = line.Has("--once");
    settings.Address = line.Value("--address").value_or(std::string());
    return settings;
}

// The program file a task names: its text, without blanks around it, is the
// path of an existing regular file ending in ".zem".
std::optional<std::string> ProgramFileOf(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const std::string path = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    struct stat info {};
    if (path.size() <= 4 || path.compare(path.size() - 4, 4, ".zem") != 0 ||
        ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return path;
}

// Runs the program file as the workbench's run does; answers whether it ran
// to its end and the result text: the run's summary, then its reports.
std::pair<bool, std::string> RunProgram(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                            &std::fclose);
    if (!file)
        return {false, kiv::Format(TextCannotRun, {path, std::string(std::strerror(errno))})};
    kiv::TProgramTextReader::TOptions options;
    options.Narrow = true;
    auto text = std::make_shared<kiv::TProgramTextReader>(
        [handle = file.get()](char* buffer, std::size_t size) {
            const std::size_t count = std::fread(buffer, 1, size, handle);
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
        if (reports.size() + report.Text.size() + 1 > MaxReportBytes) {
            ++left;
            return;
        }
        reports += report.Text + "\n";
    };
    for (;;) {
        const TProgramRun::TDelivery delivery = run.Deliver(sink);
        if (delivery.Ended)
            break;
        if (delivery.More)
            continue;
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return signalled; });
        signalled = false;
    }
    const std::string error = run.End();
    std::string result = run.Summary(error) + "\n" + reports;
    if (left > 0)
        result += kiv::Format(TextMoreReports, {left}) + "\n";
    return {error.empty(), result};
}

// Takes one task and finishes it; false when none waits. Raises when the
// service cannot be reached.
bool WorkOnce(IZemTasks& tasks, const std::string& name) {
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
        result = kiv::Format(TextNotAProgram, {task.Text.substr(0, 200)});
    }
    // The service keeps at most this much; the reports were cut before.
    if (result.size() > zem::tasks::MaxTextBytes)
        result.resize(zem::tasks::MaxTextBytes);
    const kiv::Status finished = tasks.Finish(zem::TBusCaller{}, task.Id, succeeded, result);
    if (finished.failed())
        Log("task " + std::to_string(task.Id) + " not finished: " + finished.message());
    else
        Log("task " + std::to_string(task.Id) + (succeeded ? " done" : " failed"));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::variant<TSettings, int> read = ReadSettings(argc, argv);
    if (const int* status = std::get_if<int>(&read))
        return *status;
    const TSettings& settings = std::get<TSettings>(read);
    if (!zem::tasks::IsAgentName(settings.Name)) {
        std::fprintf(stderr,
                     "zem-agent: the name \"%s\" is not 1 to 64 letters, digits, \".\", \"_\", "
                     "\"-\"\n",
                     settings.Name.c_str());
        return 2;
    }
    if (!settings.Address.empty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(settings.Address));
    QCoreApplication app(argc, argv);

    kiv::Ptr<IZemTasks> tasks;
    try {
        tasks = zem::dbus::ConnectTasks();
    } catch (const std::exception& e) {
        Log(e.what());
        return 1;
    }
    QEventLoop waiter;
    // A connection of its own for the signal: the calls go on the transport's.
    QDBusConnection listener = QDBusConnection::sessionBus();
    if (!settings.Once) {
        listener.connect(QString(), QString::fromLatin1(zem::dbus::TasksPath),
                         QString::fromLatin1(zem::dbus::TasksInterface), QStringLiteral("Changed"),
                         &waiter, SLOT(quit()));
    }
    for (;;) {
        try {
            if (WorkOnce(*tasks, settings.Name))
                continue;
        } catch (const std::exception& e) {
            Log(e.what());
            if (settings.Once)
                return 1;
        }
        if (settings.Once)
            return 0;
        QTimer::singleShot(PollMs, &waiter, &QEventLoop::quit);
        waiter.exec();
    }
}
