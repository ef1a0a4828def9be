#include "unDBusProgram.h"

#include "unDBusLimits.h"

#include <QCoreApplication>
#include <QDBusError>

#include <sys/stat.h>

namespace zem::dbus {

namespace {

QString SessionBusAddress() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return QString::fromLocal8Bit(address);
    // Started by a bus (activation) that did not name itself the session bus.
    const QByteArray starter = qgetenv("DBUS_STARTER_ADDRESS");
    if (!starter.isEmpty())
        return QString::fromLocal8Bit(starter);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime.isEmpty() || ::stat((runtime + "/bus").constData(), &info) != 0 ||
        !S_ISSOCK(info.st_mode))
        return {};
    return QStringLiteral("unix:path=") + QString::fromLocal8Bit(runtime + "/bus");
}

} // namespace

QDBusConnection ConnectProgramBus(const QString& address, const QString& name, QString& error) {
    const QString bus = address.isEmpty() ? SessionBusAddress() : address;
    if (bus.isEmpty()) {
        error = QStringLiteral("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        return QDBusConnection(QString());
    }
    QDBusConnection connection = QDBusConnection::connectToBus(bus, name);
    if (!connection.isConnected()) {
        error =
            QStringLiteral("cannot connect to %1: %2").arg(bus, connection.lastError().message());
        return connection;
    }
    KeepReading(connection);
    return connection;
}

void QuitWithBus(QDBusConnection& connection, QCoreApplication& app) {
    connection.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                       QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                       &app, SLOT(quit()));
}

} // namespace zem::dbus
