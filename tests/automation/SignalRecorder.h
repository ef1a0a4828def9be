#pragma once

// Records the module list's signals for the bus tests (kept apart so that moc
// reads only Qt headers).

#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>

class TSignalRecorder : public QObject {
    Q_OBJECT
public:
    QStringList Seen;
public Q_SLOTS:
    void Added(const QString& owner, const QDBusObjectPath& path) {
        Seen << QStringLiteral("+%1 %2").arg(owner, path.path());
    }
    void Removed(const QString& owner, const QDBusObjectPath& path) {
        Seen << QStringLiteral("-%1 %2").arg(owner, path.path());
    }
};
