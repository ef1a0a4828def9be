// A careless member of the family for the window tests: it registers COUNT
// modules (default 64) with the core, each answering GetName only after
// DELAY milliseconds (default 1500) without holding the others up, prints
// "ready" and serves them until it is killed.
//
//   zem_slow_peer [COUNT [DELAY]]

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

class TSlowModules : public QDBusVirtualObject {
public:
    explicit TSlowModules(int delayMs) : delayMs_(delayMs) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("GetName"))
            return false;
        message.setDelayedReply(true);
        QTimer::singleShot(delayMs_, [message, connection] {
            connection.send(message.createReply(QStringLiteral("Slow ") +
                                                message.path().section(QLatin1Char('/'), -1)));
        });
        return true;
    }

private:
    int delayMs_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 64;
    const int delay = argc > 2 ? std::atoi(argv[2]) : 1500;
    QDBusConnection bus = QDBusConnection::sessionBus();
    TSlowModules modules(delay);
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("/slow/m%1").arg(i);
        bus.registerVirtualObject(path, &modules);
        QDBusMessage add = QDBusMessage::createMethodCall(
            QStringLiteral("org.zem.Core"), QStringLiteral("/org/zem/Core/Modules"),
            QStringLiteral("org.zem.ModuleList"), QStringLiteral("AddModule"));
        add << QVariant::fromValue(QDBusObjectPath(path));
        if (bus.call(add).type() != QDBusMessage::ReplyMessage)
            return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
