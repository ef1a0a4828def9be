#include "unDBusLimits.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDebug>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <dlfcn.h>

#include <limits>

namespace zem::dbus {

namespace {

// libdbus has no development files here and Qt keeps its own declarations
// private: the few settings needed are looked up in the libdbus Qt loaded.
using TSetLong = void (*)(void* connection, long value);

void* LibDBusSymbol(const char* name) {
    if (void* symbol = ::dlsym(RTLD_DEFAULT, name))
        return symbol;
    // A Qt that loads libdbus itself keeps it out of the global scope.
    static void* library = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NOLOAD);
    return library ? ::dlsym(library, name) : nullptr;
}

// Counts the bytes of a value against what is left of the limit; false once
// the limit is passed. Counting stops there, so a huge text costs no more than
// the limit does.
bool Count(const QVariant& value, qint64& left);

bool CountText(QStringView text, qint64& left) {
    // Every UTF-16 unit is at least one UTF-8 byte.
    if (text.size() > left)
        return false;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // A surrogate pair is four bytes, two for each half.
        left -= unit < 0x80 ? 1 : unit < 0x800 || c.isSurrogate() ? 2 : 3;
        if (left < 0)
            return false;
    }
    return true;
}

bool CountBytes(qint64 bytes, qint64& left) {
    left -= bytes;
    return left >= 0;
}

bool Count(const QVariant& value, qint64& left) {
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return CountText(value.toString(), left);
    case QMetaType::QStringList:
        for (const QString& text : value.toStringList())
            if (!CountText(text, left))
                return false;
        return true;
    case QMetaType::QByteArray:
        return CountBytes(value.toByteArray().size(), left);
    case QMetaType::UChar:
        return CountBytes(1, left);
    case QMetaType::Short:
    case QMetaType::UShort:
        return CountBytes(2, left);
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
        return CountBytes(4, left);
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return CountBytes(8, left);
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return CountText(qvariant_cast<QDBusObjectPath>(value).path(), left);
    if (value.metaType() == QMetaType::fromType<QDBusSignature>())
        return CountText(qvariant_cast<QDBusSignature>(value).signature(), left);
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return Count(qvariant_cast<QDBusVariant>(value).variant(), left);
    if (value.metaType() == QMetaType::fromType<QDBusUnixFileDescriptor>())
        return CountBytes(4, left);
    return true;
}

} // namespace

bool KeepReading(const QDBusConnection& connection) {
    void* raw = connection.isConnected() ? connection.internalPointer() : nullptr;
    const auto setSize =
        reinterpret_cast<TSetLong>(LibDBusSymbol("dbus_connection_set_max_received_size"));
    const auto setFds =
        reinterpret_cast<TSetLong>(LibDBusSymbol("dbus_connection_set_max_received_unix_fds"));
    if (!raw)
        return false;
    if (!setSize || !setFds) {
        // Said, not fatal: the connection works until a huge message comes.
        qWarning("zem: libdbus offers no bound on what it reads; one huge message can silence "
                 "the bus connection");
        return false;
    }
    // Reading goes on whatever is held: a call over MaxCallBytes is refused as
    // soon as it is read, and the bus bounds what waits for this connection.
    setSize(raw, std::numeric_limits<long>::max());
    setFds(raw, std::numeric_limits<long>::max());
    return true;
}

bool ArgumentsExceed(const QDBusMessage& message, qint64 limit) {
    qint64 left = limit;
    for (const QVariant& argument : message.arguments())
        if (!Count(argument, left))
            return true;
    return false;
}

QString CallTooLargeText() {
    return QString::fromLatin1(TextCallTooLarge).arg(MaxCallBytes);
}

} // namespace zem::dbus
