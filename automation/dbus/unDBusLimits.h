#pragma once

// How much one peer can make a program of the family take in through its bus
// connection, and what keeps one huge message from silencing the connection.
//
// libdbus stops reading a connection while the messages it has read and not
// yet freed hold more than a bound (63 MiB by default), and reads again from
// whichever thread frees the last of them. Qt D-Bus reads on its own thread
// but hands calls to the application's thread, where they are freed; a socket
// notifier cannot be switched on from there, so after one message over the
// bound the connection never reads again. KeepReading lifts that bound on a
// connection as soon as it is made; the per-call bound below keeps what a
// peer pushes in small instead.
//
// Every connection the transport makes (the window's link, ConnectProgramBus
// for zem-core and zem-tasks) goes through KeepReading; every served object
// (TBusObject) refuses a call whose arguments exceed MaxCallBytes before it
// looks at anything else.

#include <QtGlobal>

class QDBusConnection;
class QDBusMessage;
class QString;

namespace zem::dbus {

// The most bytes of arguments, as carried on the bus (texts in UTF-8), that a
// served object takes in one call.
inline constexpr qint64 MaxCallBytes = 8 * 1024 * 1024;

// The error a call over the bound is answered with, and its text, "%1" the bound.
inline constexpr const char* ErrorLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
inline constexpr const char* TextCallTooLarge =
    "The call carries more than %1 bytes of arguments, the most taken here";

// Makes libdbus read the connection whatever its read messages hold, so that
// it never waits for a thread that cannot wake it. Answers false when the
// connection is not connected or libdbus offers no such setting (nothing is
// changed then).
bool KeepReading(const QDBusConnection& connection);

// Whether the message's arguments carry more than `limit` bytes on the bus.
// Texts, object paths, signatures, byte arrays, numbers and variants of them
// are counted; a container that Qt left unread (a QDBusArgument) is not, as no
// described method takes one and its call is refused by its signature.
bool ArgumentsExceed(const QDBusMessage& message, qint64 limit);

// The answer to a call over MaxCallBytes.
QString CallTooLargeText();

} // namespace zem::dbus
