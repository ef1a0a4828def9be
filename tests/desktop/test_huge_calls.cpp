// One call far larger than any program of the family takes, sent to each of
// them on a private bus: it is refused, and the next ordinary call is still
// answered within its deadline.

#include "DesktopTestSupport.h"
#include "TempFolder.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace desktoptest;

namespace {

// More than libdbus holds unread by default (63 MiB) and than a program takes.
constexpr int HugeBytes = 100 * 1000 * 1000;
// Reading 100 MB through the bus takes seconds on a loaded machine.
constexpr int HugeDeadlineMs = 300000;
// Deadline for the ordinary follow-up calls and for the two lookups that find the client's queue.
constexpr int NormalDeadlineMs = 10000;

// Builds a method call to any service, path, interface and member, with optional arguments.
QDBusMessage MethodCall(const QString& service, const QString& path, const char* interface,
                        const char* member, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QString::fromLatin1(interface), QString::fromLatin1(member));
    call.setArguments(args);
    return call;
}

// Returns the whole file as text, or an empty string when the file cannot be read, so a failure
// message can always include it.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A refusal only counts if the program is still answering afterwards. So each row pairs its huge
// call with a small call to the same program, sent right after on the same client connection.
TEST(HugeCall, IsRefusedAndThePeerAnswersTheNextCall) {
    zemtest::EnsureApplication();
    zemtest::TTempFolder temp;
    zemtest::TPrivateBus bus(temp.Path());
    const std::string address = bus.Address();

    // Each program writes its standard error into a file of its own, to show
    // in a failure.
    auto errFile = [&](const std::string& name) {
        // O_CLOEXEC keeps each descriptor from leaking into the other programs. The parent closes
        // its own copies once all three programs have been started.
        return ::open((temp / (name + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0600);
    };
    const int coreErr = errFile("zem-core");
    const int tasksErr = errFile("zem-tasks");
    const int windowErr = errFile("Zem_Developer");
    auto core = zemtest::StartCore(address, coreErr);
    auto tasks = zemtest::StartTasks(address, temp / "tasks.sqlite", 60, tasksErr);
    // The window gets its home and ZEM_HOME inside the temporary folder, Qt's offscreen platform
    // so it runs without a display, and the private bus.
    QProcessEnvironment env = CleanEnvironment(QString::fromStdString(temp / "home"));
    env.insert("ZEM_HOME", QString::fromStdString(temp / "home/zem/"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address));
    // The runtime folder is made with mode 0700, the permissions the XDG base directory spec asks
    // of a runtime folder.
    std::filesystem::create_directories(temp / "home/runtime");
    std::filesystem::permissions(temp / "home/runtime", std::filesystem::perms::owner_all);
    auto window = zemtest::Spawn({BinDir.toStdString() + "/Zem_Developer"}, EnvironmentEntries(env),
                                 -1, windowErr, true);
    for (const int fd : {coreErr, tasksErr, windowErr})
        ::close(fd);
    // The window may take a while to come up on a loaded machine. If it never takes its name, the
    // failure shows what it wrote to its error file.
    ASSERT_TRUE(zemtest::WaitUntil(
        [&] { return zemtest::NameHasOwner(address, "org.zem.Developer"); }, 60000))
        << "the window did not take its name\n"
        << ReadAll(temp / "Zem_Developer.err");

    QDBusConnection client =
        QDBusConnection::connectToBus(QString::fromStdString(address), "huge-call client");
    ASSERT_TRUE(client.isConnected());
    // This holds 100,000,000 characters, which is HugeBytes bytes once the string is marshalled as
    // UTF-8.
    const QString huge(HugeBytes, QLatin1Char('a'));
    const QString coreName = QStringLiteral("org.zem.Core");

    struct Row {
        const char* name;
        const char* program; // whose standard error to show
        std::function<QDBusMessage()> hugeCall;
        std::function<QDBusMessage()> normalCall;
    };
    // The rows run in order. The core row looks up its queue inside its lambda, so that lookup
    // happens only when the row's turn comes.
    const Row rows[] = {
        {"zem-tasks: an Add of 100 MB", "zem-tasks",
         [&] {
             return MethodCall("org.zem.Tasks", "/org/zem/Tasks", "org.zem.Tasks", "Add", {huge});
         },
         [&] {
             return MethodCall("org.zem.Tasks", "/org/zem/Tasks", "org.zem.Tasks", "GetCount");
         }},
        {"zem-core: a task message of 100 MB into the client's queue", "zem-core",
         [&] {
             // The queue of this client's inner module, as the window reaches it.
             const QDBusMessage inner =
                 client.call(MethodCall(coreName, "/org/zem/Core", "org.zem.Core", "LinkInner"),
                             QDBus::Block, NormalDeadlineMs);
             const auto [service, path] = zemtest::ObjectRefOf(inner);
             const QDBusMessage messages =
                 client.call(MethodCall(service, path, "org.zem.Module", "GetMessages"),
                             QDBus::Block, NormalDeadlineMs);
             const auto [queueService, queue] = zemtest::ObjectRefOf(messages);
             return MethodCall(queueService, queue, "org.zem.Messages", "Add",
                               {QStringLiteral("<task>") + huge + QStringLiteral("</task>")});
         },
         [&] {
             return MethodCall(coreName, "/org/zem/Core/Modules", "org.zem.ModuleList", "GetCount");
         }},
        {"the window: a property of its module named in 100 MB", "Zem_Developer",
         [&] {
             // Here the huge string is the interface name passed to Properties.Get.
             return MethodCall("org.zem.Developer", "/org/zem/Developer/Module",
                               "org.freedesktop.DBus.Properties", "Get",
                               {huge, QStringLiteral("Name")});
         },
         [&] {
             return MethodCall("org.zem.Developer", "/org/zem/Developer/Module", "org.zem.Object",
                               "GetName");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The call blocks for up to HugeDeadlineMs, because moving 100 MB through the bus can take
        // a long time. Any answer other than LimitsExceeded fails the row.
        const QDBusMessage refused = client.call(row.hugeCall(), QDBus::Block, HugeDeadlineMs);
        EXPECT_EQ(refused.errorName().toStdString(), "org.freedesktop.DBus.Error.LimitsExceeded")
            << refused.errorMessage().left(200).toStdString();
        const QDBusMessage answered = client.call(row.normalCall(), QDBus::Block, NormalDeadlineMs);
        EXPECT_EQ(answered.type(), QDBusMessage::ReplyMessage)
            << answered.errorName().toStdString() << ": "
            << answered.errorMessage().left(200).toStdString() << "\n"
            << row.program << " said:\n"
            << ReadAll(temp / (std::string(row.program) + ".err"));
    }
    // This drops the named connection, so the name is not left registered in this process.
    QDBusConnection::disconnectFromBus("huge-call client");
}

} // namespace
