/*
 * Passes the bus daemon's NameOwnerChanged signal, for every name, on to a plain C++ listener.
 * Watch and Unwatch add and remove that subscription on the given connection, and Unwatch needs
 * the same connection that Watch used.
 */
#include "unDBusNameWatcher.h"

namespace zem::dbus {

namespace {

constexpr QLatin1String BusService("org.freedesktop.DBus");
constexpr QLatin1String BusPath("/org/freedesktop/DBus");
constexpr QLatin1String Signal("NameOwnerChanged");

} // namespace

bool TNameOwnerWatcher::Watch(QDBusConnection& connection) {
    return connection.connect(BusService, BusPath, BusService, Signal, this,
                              SLOT(NameOwnerChanged(QString, QString, QString)));
}

void TNameOwnerWatcher::Unwatch(QDBusConnection& connection) {
    connection.disconnect(BusService, BusPath, BusService, Signal, this,
                          SLOT(NameOwnerChanged(QString, QString, QString)));
}

void TNameOwnerWatcher::NameOwnerChanged(const QString& name, const QString& oldOwner,
                                         const QString& newOwner) {
    // Forwards the three strings unchanged.
    listener_->NameOwnerChanged(name, oldOwner, newOwner);
}

} // namespace zem::dbus
