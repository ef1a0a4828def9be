// zem-agent: a small agent of the family's tasks service. It takes tasks; a
// task whose text names an existing .zem file is run through the interpreter
// as the workbench runs a program, and finished with the run's summary and
// reports (failed when the run failed); any other task is finished as failed.

#include "unCommandLine.h"
#include "unDBusLimits.h"
#include "unDBusLink.h"
#include "zemAgentWork.h"
#include "zemTaskStore.h"
#include "zemTasksService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

namespace {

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
    zem::dbus::KeepReading(listener); // as every connection of the family
    if (!settings.Once) {
        listener.connect(QString(), QString::fromLatin1(zem::dbus::TasksPath),
                         QString::fromLatin1(zem::dbus::TasksInterface), QStringLiteral("Changed"),
                         &waiter, SLOT(quit()));
    }
    return zem::agent::AgentLoop(*tasks, settings.Name, settings.Once, [&waiter] {
        QTimer::singleShot(PollMs, &waiter, &QEventLoop::quit);
        waiter.exec();
    });
}
