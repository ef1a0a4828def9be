#pragma once

// Passes the bus's NameOwnerChanged signal on to a listener: a Qt slot needs a
// QObject, and this one is kept free of everything else so that moc can read it.

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace zem::dbus {

class INameOwnerListener {
public:
    virtual void NameOwnerChanged(const QString& name, const QString& oldOwner,
                                  const QString& newOwner) = 0;

protected:
    ~INameOwnerListener() = default;
};

class TNameOwnerWatcher : public QObject {
    Q_OBJECT
public:
    explicit TNameOwnerWatcher(INameOwnerListener* listener) : listener_(listener) {}

    // Subscribes to NameOwnerChanged of the bus on the connection.
    bool Watch(QDBusConnection& connection);
    void Unwatch(QDBusConnection& connection);

public Q_SLOTS:
    void NameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    INameOwnerListener* listener_; // not owned; outlives the watcher
};

} // namespace zem::dbus
