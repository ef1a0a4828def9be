/*
 * Gives service programs their bus and their way to end. ConnectProgramBus picks an address and
 * connects under a name. QuitWithBus quits the loop when that connection drops. TStopSignals turns
 * SIGTERM and SIGINT into an orderly quit of the loop through a socket pair. The handler and the
 * notifier share only the file-scope signalPipe array, so a second TStopSignals would overwrite
 * the first one's pair.
 */
#include "unDBusProgram.h"

#include "unDBusLimits.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A missing runtime directory, a failed stat or a file that is not a socket all give an empty
    // address, which ConnectProgramBus reports as no session bus.
    if (runtime.isEmpty() || ::stat((runtime + "/bus").constData(), &info) != 0 ||
        !S_ISSOCK(info.st_mode))
        return {};
    return QStringLiteral("unix:path=") + QString::fromLocal8Bit(runtime + "/bus");
}

// Both ends are -1 whenever no TStopSignals is installed.
int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    // Nothing else is safe in a signal handler; the loop picks the byte up.
    [[maybe_unused]] const ssize_t sent = ::write(signalPipe[1], &byte, 1);
}

} // namespace

QDBusConnection ConnectProgramBus(const QString& address, const QString& name, QString& error) {
    const QString bus = address.isEmpty() ? SessionBusAddress() : address;
    if (bus.isEmpty()) {
        error = QStringLiteral("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        // A connection with an empty name is not connected, matching the header's promise.
        return QDBusConnection(QString());
    }
    QDBusConnection connection = QDBusConnection::connectToBus(bus, name);
    if (!connection.isConnected()) {
        error =
            QStringLiteral("cannot connect to %1: %2").arg(bus, connection.lastError().message());
        // The failed connection is still returned, so the caller can test isConnected alongside
        // error.
        return connection;
    }
    KeepReading(connection);
    return connection;
}

void QuitWithBus(QDBusConnection& connection, QCoreApplication& app) {
    // The library emits Disconnected on this local path when the connection is lost; the empty
    // sender matches it.
    connection.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                       QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                       &app, SLOT(quit()));
}

TStopSignals::TStopSignals(QCoreApplication& app, std::function<void()> stopping) {
    // On failure no handlers are installed and notifier_ stays null, so Installed() is false and
    // the destructor does nothing.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &app,
                     [&app, stopping = std::move(stopping)] {
                         char byte = 0;
                         [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
                         if (stopping)
                             stopping();
                         app.quit();
                     });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TStopSignals::~TStopSignals() {
    if (!notifier_)
        return;
    // The notifier goes before its descriptor is closed.
    notifier_.reset();
    // A signal from now on ends the program the default way.
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

} // namespace zem::dbus
