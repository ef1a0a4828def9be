/*
 * Gives the tests a program object that records its lines, one private session bus per process,
 * client connections to that bus, and calls that keep serving this process while they wait.
 */
#include "ZemTestSupport.h"

#include "TempFolder.h"

#include <QDBusPendingCall>

#include <cstdlib>
#include <stdexcept>

namespace zemtest {

int TRecordingProgram::DoMessage(TMessageCategory category, TMessageType type,
                                 const std::string& format, const kiv::FormatArgs& args) {
    Recorder.Record(category, type, format, args);
    return 0;
}

// The statics start the folder, then the bus inside it, then point the environment at the bus
// once. A failed setenv is remembered, and every later call raises.
const std::string& PrivateBus() {
    static const TTempFolder folder;
    static const TPrivateBus bus(folder.Path());
    static const bool pointed = [] {
        EnsureApplication();
        return ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1) == 0;
    }();
    if (!pointed)
        throw std::runtime_error("cannot point DBUS_SESSION_BUS_ADDRESS at the private bus");
    return bus.Address();
}

QDBusConnection RawConnection(const std::string& name) {
    EnsureApplication();
    const QString connectionName = QString::fromStdString(name);
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(PrivateBus()), connectionName);
    if (!connection.isConnected())
        throw std::runtime_error("cannot connect to the private bus");
    return connection;
}

QDBusMessage CallServing(const QDBusConnection& connection, const QDBusMessage& call,
                         int milliseconds) {
    QDBusPendingCall pending = connection.asyncCall(call, milliseconds);
    // The extra second lets the call's own timeout fire first; waitForFinished then returns the
    // reply or the error.
    WaitUntil([&] { return pending.isFinished(); }, milliseconds + 1000);
    pending.waitForFinished();
    return pending.reply();
}

} // namespace zemtest
