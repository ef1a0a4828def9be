/*
 * Test helpers that run Qt's event loop by hand and start zem service programs on a given D-Bus
 * address. EnsureApplication must come before any Qt D-Bus use, and NameHasOwner calls it itself.
 * StartCore and StartTasks spawn a child with DBUS_SESSION_BUS_ADDRESS pointed at the bus, then
 * poll NameHasOwner through WaitUntil until the child owns its well-known name.
 * WriteTasksActivation instead leaves it to the bus to start zem-tasks on demand, and ObjectRefOf
 * unpacks a service-and-path structure from a reply.
 */
#include "QtSupport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QThread>

#include <fstream>
#include <stdexcept>

namespace zemtest {

void EnsureApplication() {
    if (QCoreApplication::instance())
        return;
    // Static, because QCoreApplication keeps referring to argc and argv for as long as it lives;
    // the object is never deleted and lasts to the end of the process.
    static int argc = 1;
    static char name[] = "zem-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > milliseconds)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents leaves deleteLater to the loop that called it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The short sleep keeps the poll from spinning a core, so each round is roughly 10 ms of
        // events plus 2 ms idle.
        QThread::msleep(2);
    }
    return true;
}

bool NameHasOwner(const std::string& address, const std::string& name) {
    EnsureApplication();
    // A connection per bus: Qt hands out the one it has under a name.
    const QString connectionName =
        QStringLiteral("zem-test-probe ") + QString::fromStdString(address);
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(address), connectionName);
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner");
    call << QString::fromStdString(name);
    // Blocks for up to 2 s. An error reply, a timeout or a dead connection gives a non-reply type
    // and so false, as does a reply without arguments, whose missing first value reads as false.
    const QDBusMessage reply = connection.call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

std::unique_ptr<TChild> StartCore(const std::string& address, int errFd,
                                  const std::vector<std::string>& options) {
    std::vector<std::string> argv = {ZEM_CORE};
    argv.insert(argv.end(), options.begin(), options.end());
    auto core = Spawn(argv, {"DBUS_SESSION_BUS_ADDRESS=" + address}, -1, errFd);
    // Each poll makes its own bus call, so the 10 s budget covers both the child's start and the
    // probes' round trips; on timeout the exception unwinds and destroys `core` here.
    if (!WaitUntil([&] { return NameHasOwner(address, "org.zem.Core"); }, 10000))
        throw std::runtime_error("zem-core did not take its name");
    return core;
}

std::unique_ptr<TChild> StartTasks(const std::string& address, const std::string& database,
                                   int leaseSeconds, int errFd) {
    auto tasks = Spawn({ZEM_TASKS, "--database", database, "--lease", std::to_string(leaseSeconds)},
                       {"DBUS_SESSION_BUS_ADDRESS=" + address}, -1, errFd);
    if (!WaitUntil([&] { return NameHasOwner(address, "org.zem.Tasks"); }, 10000))
        throw std::runtime_error("zem-tasks did not take its name");
    return tasks;
}

void WriteTasksActivation(const std::string& folder, const std::string& database,
                          int leaseSeconds) {
    std::ofstream file(folder + "/org.zem.Tasks.service", std::ios::trunc);
    // The bus splits Exec as a shell would.
    auto quoted = [](const std::string& word) {
        std::string text = "'";
        for (const char c : word)
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return text + "'";
    };
    file << "[D-BUS Service]\nName=org.zem.Tasks\nExec=" << quoted(ZEM_TASKS) << " --database "
         << quoted(database) << " --lease " << leaseSeconds << "\n";
    // Flushing brings out a failed open or write before a test relies on activation.
    if (!file.flush())
        throw std::runtime_error("cannot write the activation file into " + folder);
}

std::pair<QString, QString> ObjectRefOf(const QDBusMessage& reply) {
    const QDBusArgument argument = reply.arguments().value(0).value<QDBusArgument>();
    QString service;
    QDBusObjectPath path;
    // The first reply argument must be a structure of a string followed by an object path, read in
    // that order.
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    return {service, path.path()};
}

} // namespace zemtest
