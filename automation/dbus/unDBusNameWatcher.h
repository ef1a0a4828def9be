#pragma once

// Qt slots for bus signals, passed on to plain C++: a slot needs a QObject, and
// these are kept free of everything else so that moc can read them.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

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

// Hands every bus signal it is connected to (as a whole message) to OnSignal.
class TSignalRelay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::function<void(const QDBusMessage& message)> OnSignal;

public Q_SLOTS:
    void Relay(const QDBusMessage& message) {
        if (OnSignal)
            OnSignal(message);
    }
};

} // namespace zem::dbus
