#pragma once

// How the family's service programs (zem-core, zem-tasks) reach their bus.
// For the programs only: they link Qt D-Bus themselves.

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>

class QCoreApplication;
class QSocketNotifier;

namespace zem::dbus {

// Connects under the connection name to the bus at the address, else to the
// session bus ($DBUS_SESSION_BUS_ADDRESS, else the bus that started the
// program, else $XDG_RUNTIME_DIR/bus), keeping the bounds of unDBusLimits.h.
// When that fails, error tells why in a line to log and the connection is not
// connected.
QDBusConnection ConnectProgramBus(const QString& address, const QString& name, QString& error);

// The program quits when its bus goes: without it, it serves nobody.
void QuitWithBus(QDBusConnection& connection, QCoreApplication& app);

// SIGTERM and SIGINT end the program's event loop: the handler only writes to
// a socket pair that the loop reads, then stopping is called and the loop
// quits, so the program closes as after its own last step. One per program,
// held while the loop runs; Installed() is false when the pair cannot be made.
class TStopSignals {
public:
    TStopSignals(QCoreApplication& app, std::function<void()> stopping);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    bool Installed() const { return notifier_ != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace zem::dbus
