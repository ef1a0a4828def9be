#pragma once

// How the family's service programs (zem-core, zem-tasks) reach their bus.
// For the programs only: they link Qt D-Bus themselves.

#include <QDBusConnection>
#include <QString>

class QCoreApplication;

namespace zem::dbus {

// Connects under the connection name to the bus at the address, else to the
// session bus ($DBUS_SESSION_BUS_ADDRESS, else the bus that started the
// program, else $XDG_RUNTIME_DIR/bus), keeping the bounds of unDBusLimits.h.
// When that fails, error tells why in a line to log and the connection is not
// connected.
QDBusConnection ConnectProgramBus(const QString& address, const QString& name, QString& error);

// The program quits when its bus goes: without it, it serves nobody.
void QuitWithBus(QDBusConnection& connection, QCoreApplication& app);

} // namespace zem::dbus
