/*
 * Keeps one link per process to the session bus and serves objects on it. A connection is made
 * either with a blocking Connect or on a detached thread whose result is posted to the application
 * object's thread and taken in by Adopt. Local objects are published as virtual D-Bus objects in
 * exported_. Served classes, in classes_, take a bus name and answer CreateObject with per-client
 * objects that are counted against quotas and withdrawn on Release or when their client leaves the
 * bus. Both maps are guarded by lock_, and any object a map held is released after the lock is
 * dropped. A watcher that outlives its connection marks it stale, and the next connect calls
 * Shutdown to clear everything first.
 */
#include "unDBusLinkPrivate.h"

#include "unAutoClient.h"
#include "unDBusLimits.h"
#include "zemCoreService.h"
#include "zemTasksService.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QThread>

#include <sys/stat.h>
#include <thread>

namespace zem::dbus {

namespace {

// The bus daemon's own name. BusCall uses it as both destination and interface, and Call is given
// it for the daemon's methods.
constexpr QLatin1String BusService("org.freedesktop.DBus");
constexpr QLatin1String BusPath("/org/freedesktop/DBus");

// Qt delivers incoming calls through the event loop of the application object's
// thread; a process without one (tests, helper programs) gets one here. It is
// reachable through QCoreApplication::instance() for the life of the process.
void EnsureApplication() {
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps references to argc and argv for its whole life, so they must outlive
    // this function; hence static, not locals.
    static int argc = 1;
    static char name[] = "zem";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// Prefers DBUS_SESSION_BUS_ADDRESS. Otherwise it uses $XDG_RUNTIME_DIR/bus, but only when that
// exists and is a socket; e.g. /run/user/1000 gives "unix:path=/run/user/1000/bus". An empty
// answer makes Connect fail and ConnectAsync report false.
QString SessionBusAddress() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return QString::fromLocal8Bit(address);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QByteArray socket = runtime + "/bus";
    struct stat info {};
    if (::stat(socket.constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return {};
    return QStringLiteral("unix:path=") + QString::fromLocal8Bit(socket);
}

// Exported entries store and compare this form of the pointer (see Register and LocalPath), so one
// object is found again whichever interface pointer it was passed through.
kiv::Ptr<kiv::IInterface> Identity(const kiv::Ptr<kiv::IInterface>& object) {
    return kiv::Supports<kiv::IInterface>(object);
}

// The served class object: CreateObject on the class path.
class TClassObject : public kiv::TInterfacedObject, public virtual IBusClass {
public:
    TClassObject(TBusLink& link, QString classPath)
        : link_(link), classPath_(std::move(classPath)) {}
    // The caller's bus name becomes the created object's owner, which counts toward the per-client
    // quota and is the only client allowed to release it.
    QDBusObjectPath CreateObject(const TCaller& caller) override {
        return link_.CreateObject(classPath_, caller.Name);
    }

protected:
    // Adds IBusClass to whatever the base class answers.
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IBusClass::IID)
            return static_cast<IBusClass*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    TBusLink& link_; // the process's link, never destroyed
    QString classPath_;
};

// The face a created object shows beside its own interfaces: Release.
class TCreatedObject : public kiv::TInterfacedObject, public virtual IBusCreated {
public:
    TCreatedObject(TBusLink& link, QString path) : link_(link), path_(std::move(path)) {}
    // ReleaseObject checks the caller against the creating client and throws for anyone else.
    void ReleaseBy(const TCaller& caller) override { link_.ReleaseObject(path_, caller.Name); }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IBusCreated::IID)
            return static_cast<IBusCreated*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    TBusLink& link_; // the process's link, never destroyed
    QString path_;
};

// Work handed from the link thread to the application object's thread. Once
// that object is being destroyed nothing is posted any more.
std::mutex& PostLock() {
    // Guards PostTarget, so a post and the application object's destruction never interleave.
    static std::mutex lock;
    return lock;
}
QCoreApplication*& PostTarget() {
    static QCoreApplication* target = nullptr;
    return target;
}

// Registered with qAddPostRoutine, which Qt runs while the application object is destroyed; after
// that, PostToApplication drops its work.
void ForgetPostTarget() {
    std::lock_guard guard(PostLock());
    PostTarget() = nullptr;
}

// Called on the application object's thread before a link thread starts.
void WatchPostTarget() {
    std::lock_guard guard(PostLock());
    QCoreApplication* app = QCoreApplication::instance();
    // One post routine per application object: a repeated call with the same instance returns
    // before adding another.
    if (PostTarget() == app)
        return;
    PostTarget() = app;
    qAddPostRoutine(ForgetPostTarget);
}

// Queued, so the work runs later on the application thread's event loop, even when the caller is
// already that thread. With no target the work, including any waiter inside it, is dropped.
void PostToApplication(std::function<void()> work) {
    std::lock_guard guard(PostLock());
    if (PostTarget())
        QMetaObject::invokeMethod(PostTarget(), std::move(work), Qt::QueuedConnection);
}

// False when there is no application object at all.
bool OnApplicationThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A method call on the bus daemon itself, for RequestName, ReleaseName and GetConnectionUnixUser.
QDBusMessage BusCall(const char* member, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                       QString::fromLatin1(member));
    call.setArguments(args);
    return call;
}

} // namespace

// Every free function at the end of the file goes through this single instance.
TBusLink& TBusLink::Instance() {
    // Never destroyed: Qt's own bus machinery goes away at exit on its own terms.
    static TBusLink* link = new TBusLink();
    return *link;
}

bool TBusLink::Connect() {
    // Set when an earlier connection left its watcher behind: that connection dropped, and what
    // was published on it must be torn down before reconnecting.
    bool stale = false;
    {
        std::lock_guard guard(lock_);
        // Already connected, whichever mode made the connection.
        if (connection_.isConnected())
            return true;
        // Only the link thread connects for an asynchronous link.
        if (AsyncMode() || connecting_)
            return false;
        stale = watcher_ != nullptr;
    }
    // A bus that went away took everything published on it.
    if (stale)
        Shutdown();
    // Shutdown takes lock_ itself, so it runs between the two guarded sections.
    std::lock_guard guard(lock_);
    EnsureApplication();
    const QString address = SessionBusAddress();
    if (address.isEmpty())
        return false;
    // The previous connection's name is removed from Qt's registry before a new one is made.
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
    // Each attempt gets a fresh name (zem-link-1, zem-link-2, and so on), because connectToBus
    // hands back the existing connection for a name already in use.
    const QString name = QStringLiteral("zem-link-%1").arg(++connectCount_);
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
        // Qt registers the name even when connecting fails, so it is removed again here.
        QDBusConnection::disconnectFromBus(name);
        return false;
    }
    // With connected true, Adopt applies KeepReading, records the unique name, starts the
    // name-owner watch and answers any queued waiters with true.
    Adopt(connection, name, true);
    return true;
}

// done is never called within this call. It is queued through PostToApplication when already
// connected, or stored for the Adopt that a posted result runs on the application thread.
void TBusLink::ConnectAsync(std::function<void(bool connected)> done) {
    EnsureApplication();
    bool stale = false;
    {
        std::lock_guard guard(lock_);
        if (connection_.isConnected()) {
            PostToApplication([done = std::move(done)] { done(true); });
            return;
        }
        // Concurrent callers join one attempt: each done is queued here, and all of them are
        // answered by the single Adopt.
        connectWaiters_.push_back(std::move(done));
        if (connecting_)
            return;
        connecting_ = true;
        stale = watcher_ != nullptr;
    }
    if (stale)
        Shutdown();
    // Runs on the calling thread before the worker starts, so the worker's result has a target to
    // be posted to.
    WatchPostTarget();
    QString address, name;
    {
        std::lock_guard guard(lock_);
        address = SessionBusAddress();
        name = QStringLiteral("zem-link-%1").arg(++connectCount_);
    }
    // QDBusConnection::connectToBus has no deadline: a bus that accepts the
    // socket and never answers would hold the caller for as long as it hangs.
    ++connectThreads_;
    std::thread([this, address, name] {
        // Starts as a named but unconnected handle, so an empty address posts connected false
        // without touching the bus.
        QDBusConnection connection(name);
        bool connected = false;
        if (!address.isEmpty()) {
            connection = QDBusConnection::connectToBus(address, name);
            connected = connection.isConnected();
            if (!connected)
                QDBusConnection::disconnectFromBus(name);
        }
        // The result travels by value to the application thread, where Adopt stores it; the worker
        // thread never touches the link's maps.
        PostToApplication(
            [this, connection, name, connected] { Adopt(connection, name, connected); });
        // The count drops only after the post, so a wait that succeeds means every result is
        // already queued.
        std::lock_guard guard(threadsLock_);
        --connectThreads_;
        threadsDone_.notify_all();
    }).detach();
}

// False when attempts are still running after limit.
bool TBusLink::WaitConnectSteps(std::chrono::milliseconds limit) {
    std::unique_lock guard(threadsLock_);
    return threadsDone_.wait_for(guard, limit, [this] { return connectThreads_ == 0; });
}

void TBusLink::Adopt(const QDBusConnection& connection, const QString& name, bool connected) {
    std::vector<std::function<void(bool)>> waiters;
    {
        std::lock_guard guard(lock_);
        connecting_ = false;
        // The waiters are taken out under the lock but called after it, so a waiter may call back
        // into the link.
        waiters.swap(connectWaiters_);
        if (connected) {
            // Its answer is ignored; without the setting the connection still works.
            KeepReading(connection);
            connectionName_ = name;
            connection_ = connection;
            uniqueName_ = connection.baseService();
            // The watcher feeds NameOwnerChanged, and its presence at the next connect is what
            // marks a dropped connection as stale.
            watcher_ = new TNameOwnerWatcher(this);
            watcher_->Watch(connection_);
        }
    }
    for (const auto& done : waiters)
        done(connected);
}

QString TBusLink::UniqueName() {
    std::lock_guard guard(lock_);
    return connection_.isConnected() ? uniqueName_ : QString();
}

QDBusConnection TBusLink::Connection() {
    std::lock_guard guard(lock_);
    return connection_;
}

// Takes all state out under the lock, then unregisters paths and releases names without holding
// it. Numbering of published paths restarts at 1.
void TBusLink::Shutdown() {
    std::map<QString, Exported> exported;
    std::map<QString, ServedClass> classes;
    QDBusConnection connection(QString{});
    {
        std::lock_guard guard(lock_);
        exported.swap(exported_);
        classes.swap(classes_);
        connection = connection_;
        connection_ = QDBusConnection(QString());
        uniqueName_.clear();
        nextExported_ = 1;
    }
    for (auto& [path, entry] : exported) {
        connection.unregisterObject(path);
        if (entry.Node)
            entry.Node->deleteLater();
    }
    for (auto& [path, served] : classes) {
        connection.unregisterObject(path);
        if (served.Node)
            served.Node->deleteLater();
        // Each served class gives its bus name back.
        ReleaseName(connection, served.Service);
    }
    if (watcher_) {
        watcher_->Unwatch(connection);
        delete watcher_;
        watcher_ = nullptr;
    }
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
    // The objects go last, outside the lock: their destruction may report.
    exported.clear();
}

// A blocking call with the link's timeout. An error reply goes to ReplyFailure's Check, and any
// other reply whose signature is not outSignature throws. Callers can therefore read arguments by
// position, e.g. "u" lets CallerUid take at(0).toUInt().
QDBusMessage TBusLink::Call(const QString& service, const QString& path, const char* interface,
                            const char* member, const QVariantList& args,
                            const char* outSignature) {
    // In asynchronous mode the application thread runs the loop that delivers incoming calls, so a
    // blocking call there is refused.
    if (AsyncMode() && OnApplicationThread())
        throw kiv::EKivError("No blocking bus call on the window's thread");
    if (!Connect())
        throw kiv::EKivError("No session bus");
    QDBusConnection connection(QString{});
    int timeout = DefaultCallTimeoutMs;
    {
        std::lock_guard guard(lock_);
        connection = connection_;
        // Copied under the lock so that the blocking call runs without holding it.
        timeout = Timeout;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QString::fromLatin1(interface), QString::fromLatin1(member));
    call.setArguments(args);
    const QDBusMessage reply = connection.call(call, QDBus::Block, timeout);
    if (reply.type() == QDBusMessage::ErrorMessage)
        ReplyFailure(reply).Check();
    if (reply.type() != QDBusMessage::ReplyMessage ||
        reply.signature() != QLatin1String(outSignature))
        throw kiv::EKivError(
            FromQ(QStringLiteral("Unexpected answer to %1.%2 from %3")
                      .arg(QLatin1String(interface), QLatin1String(member), service)));
    return reply;
}

// True for the link's unique name and for any name a served class asked for, including one in
// asynchronous mode that the bus has not yet granted. Resolve uses this to choose between
// exported_ and a proxy.
bool TBusLink::IsOwnService(const QString& service) {
    std::lock_guard guard(lock_);
    if (!connection_.isConnected())
        return false;
    if (service == uniqueName_)
        return true;
    for (const auto& [path, served] : classes_)
        if (served.Service == service)
            return true;
    return false;
}

// Null becomes ("", "/"), which Resolve turns back into null. An object that reports its own bus
// address keeps it, and any other local object is published on demand under the link's unique
// name.
QVariant TBusLink::RefOf(const kiv::Ptr<kiv::IInterface>& object) {
    if (!object)
        return ObjectRef(QString(), QStringLiteral("/"));
    if (kiv::Ptr<IBusAddress> address = kiv::Supports<IBusAddress>(object))
        return ObjectRef(address->Service(), address->Path());
    const QString path = LocalPath(object);
    return ObjectRef(UniqueName(), path);
}

// Publishes each object once. A second call finds it in exported_ by identity and returns the same
// path; new ones get ExportedObjectsPath/1, /2 and so on.
QString TBusLink::LocalPath(const kiv::Ptr<kiv::IInterface>& object) {
    if (!object)
        throw kiv::EKivError("No object");
    const kiv::Ptr<kiv::IInterface> identity = Identity(object);
    QString path;
    {
        std::lock_guard guard(lock_);
        for (const auto& [entryPath, entry] : exported_)
            if (entry.Object == identity)
                return entryPath;
        // The number is taken under the lock, and Publish runs after the lock is released, since
        // it locks through Register.
        path = QStringLiteral("%1/%2").arg(QLatin1String(ExportedObjectsPath)).arg(nextExported_++);
    }
    // A failed publish throws here, after the number was already used.
    Publish(path, object).Check();
    return path;
}

kiv::Ptr<kiv::IInterface> TBusLink::Resolve(const QVariant& value, TRefKind kind) {
    QString service, path;
    if (!ReadObjectRef(value, service, path))
        throw kiv::EKivError("An object reference must be \"(so)\"");
    return Resolve(service, path, kind);
}

kiv::Ptr<kiv::IInterface> TBusLink::Resolve(const QString& service, const QString& path,
                                            TRefKind kind) {
    // "/" is the null reference that RefOf writes.
    if (path == QLatin1String("/"))
        return {};
    if (service.isEmpty())
        throw kiv::EKivError(FromQ(QStringLiteral("Object reference without a bus name: ") + path));
    // A reference into this process is answered from exported_ only. A class path or a path never
    // exported is an error, never a proxy to itself.
    if (IsOwnService(service)) {
        std::lock_guard guard(lock_);
        auto it = exported_.find(path);
        if (it == exported_.end())
            throw kiv::EKivError(FromQ(QStringLiteral("No object at ") + path));
        return it->second.Object;
    }
    return NewProxy(kind, service, path);
}

// Refuses a path already used by an object or a class. The node goes to Qt only when registration
// succeeds and is deleted here otherwise. client and classPath are empty for Publish and set by
// CreateObject, which is how quotas, releases and client cleanup tell created objects apart.
bool TBusLink::Register(const QString& path, const kiv::Ptr<kiv::IInterface>& object,
                        std::vector<const kiv::TInterfaceInfo*> interfaces,
                        TBusObject::TTarget target, const QString& client,
                        const QString& classPath) {
    std::lock_guard guard(lock_);
    if (exported_.count(path) || classes_.count(path))
        return false;
    auto* node = new TBusObject(std::move(interfaces), std::move(target), *this);
    if (!connection_.registerVirtualObject(path, node, QDBusConnection::SingleNode)) {
        delete node;
        return false;
    }
    exported_[path] = Exported{Identity(object), node, client, classPath};
    return true;
}

kiv::Status TBusLink::Publish(const QString& path, const kiv::Ptr<kiv::IInterface>& object) {
    return kiv::SafeCall([&] {
        if (!object)
            throw kiv::EKivError("No object to publish");
        if (!Connect())
            throw kiv::EKivError("No session bus");
        std::vector<const kiv::TInterfaceInfo*> interfaces = ServedMethods().InterfacesOf(*object);
        if (interfaces.empty())
            throw kiv::EKivError("The object has no interface that the bus knows");
        // The object is looked up at call time, so a call arriving after Withdraw finds null
        // instead of a released object.
        auto target = [this, path](const kiv::TInterfaceInfo&) { return ObjectAt(path); };
        if (!Register(path, object, std::move(interfaces), std::move(target), {}, {}))
            throw kiv::EKivError(FromQ(QStringLiteral("The path is taken: ") + path));
    });
}

void TBusLink::Withdraw(const QString& path) {
    kiv::Ptr<kiv::IInterface> object;
    {
        std::lock_guard guard(lock_);
        auto it = exported_.find(path);
        if (it == exported_.end())
            return;
        connection_.unregisterObject(path);
        // The node may be the one whose call is running (Release).
        if (it->second.Node)
            it->second.Node->deleteLater();
        // The map's reference is moved out so that the object's last release, if it is the last,
        // happens after the lock is dropped.
        object = std::move(it->second.Object);
        exported_.erase(it);
    }
    object.reset(); // outside the lock: its destruction may report
}

void TBusLink::Unpublish(const QString& path) {
    Withdraw(path);
}

kiv::Ptr<kiv::IInterface> TBusLink::ObjectAt(const QString& path) {
    std::lock_guard guard(lock_);
    auto it = exported_.find(path);
    return it == exported_.end() ? kiv::Ptr<kiv::IInterface>() : it->second.Object;
}

// During PrepareCreate's replay, knownCaller_ already holds this client's answer and the bus call
// is skipped. Otherwise the bus is asked with a blocking Call, and any failure becomes a failed
// Result.
kiv::Result<std::uint32_t> TBusLink::CallerUid(const QString& client) {
    if (knownCaller_ && knownCaller_->first == client)
        return knownCaller_->second;
    return kiv::SafeCall([&] {
        const QDBusMessage reply = Call(BusService, BusPath, "org.freedesktop.DBus",
                                        "GetConnectionUnixUser", {client}, "u");
        return reply.arguments().at(0).toUInt();
    });
}

// Runs before a CreateObject call is handled. True lets the node handle it now. False delays the
// reply and replays the call once the bus has told the caller's uid. In synchronous mode CallerUid
// can ask the bus itself, so nothing is delayed.
bool TBusLink::PrepareCreate(const QDBusMessage& message, const QDBusConnection& connection,
                             TBusObject& node) {
    const QString client = message.service();
    // CallerUid asks the bus itself, or the answer is in already.
    if (!AsyncMode() || (knownCaller_ && knownCaller_->first == client))
        return true;
    // Qt sends no automatic reply now; the callback answers later, either by the replay or by an
    // error.
    message.setDelayedReply(true);
    auto* pending = new QDBusPendingCallWatcher(
        connection.asyncCall(BusCall("GetConnectionUnixUser", {client}), Timeout));
    QObject::connect(
        pending, &QDBusPendingCallWatcher::finished, pending,
        [this, message, connection, client,
         node = QPointer<TBusObject>(&node)](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusMessage reply = call->reply();
            // The class was withdrawn while the uid was being asked for, so the delayed call gets
            // an error rather than no answer.
            if (!node) {
                connection.send(
                    message.createErrorReply(QString::fromLatin1(ErrorFailed),
                                             QStringLiteral("The class is no longer served")));
                return;
            }
            // A failed lookup is kept as a failed Result, so the replayed CreateObject receives it
            // as the caller's uid.
            kiv::Result<std::uint32_t> uid =
                reply.type() == QDBusMessage::ReplyMessage &&
                        reply.signature() == QLatin1String("u")
                    ? kiv::Result<std::uint32_t>(reply.arguments().at(0).toUInt())
                    : kiv::Status::Fail(
                          FromQ(reply.errorName() + QStringLiteral(": ") + reply.errorMessage()));
            // Set only around the replay, which runs synchronously here, and reset right after, so
            // the answer is never reused for a later call.
            knownCaller_.emplace(client, std::move(uid));
            node->handleMessage(message, connection);
            knownCaller_.reset();
        });
    return false;
}

// In asynchronous mode the call is sent without waiting for an answer, so the application thread
// never blocks.
void TBusLink::ReleaseName(const QDBusConnection& connection, const QString& service) {
    const QDBusMessage call = BusCall("ReleaseName", {service});
    // A failure leaves the name to the bus, which frees it when the
    // connection closes.
    if (AsyncMode())
        connection.send(call);
    else
        connection.call(call, QDBus::Block, Timeout);
}

QDBusObjectPath TBusLink::CreateObject(const QString& classPath, const QString& client) {
    kiv::Guid clsid;
    int next = 0;
    {
        std::lock_guard guard(lock_);
        auto served = classes_.find(classPath);
        if (served == classes_.end())
            throw TBusCallError("The class is no longer served");
        int ofClient = 0, total = 0;
        // Only entries that carry a class path count; plainly published objects are exempt from
        // both limits.
        for (const auto& [path, entry] : exported_) {
            if (entry.ClassPath.isEmpty())
                continue;
            ++total;
            if (entry.Client == client)
                ++ofClient;
        }
        // The per-client limit is checked first: a client at MaxObjectsPerClient is refused even
        // while the total is below MaxCreatedObjects.
        if (ofClient >= MaxObjectsPerClient)
            throw TBusCallError("Too many objects for one client (at most " +
                                std::to_string(MaxObjectsPerClient) + "); release some first");
        if (total >= MaxCreatedObjects)
            throw TBusCallError("Too many objects (at most " + std::to_string(MaxCreatedObjects) +
                                ")");
        clsid = served->second.Clsid;
        // NextObject starts at 1 in ServeClass and only grows, so paths run .../Objects/1,
        // .../Objects/2 and are not reused after releases.
        next = served->second.NextObject++;
    }
    TClientCaller caller;
    caller.BusName = FromQ(client);
    // Asked outside the lock: in synchronous mode this is a blocking bus call.
    caller.Uid = CallerUid(client);
    kiv::Ptr<TAutoClient> object = CreateAutoObject(clsid, caller);

    const QString path = QStringLiteral("%1/Objects/%2").arg(classPath).arg(next);
    std::vector<const kiv::TInterfaceInfo*> interfaces = ServedMethods().InterfacesOf(*object);
    // Every created object also answers DeveloperObjectInterface, which the target below routes to
    // the handle.
    interfaces.push_back(&DeveloperObjectInterface());
    // Release is answered by the object's handle, everything else by the object.
    const kiv::Ptr<kiv::IInterface> handle = kiv::Make<TCreatedObject>(*this, path);
    auto target = [this, path, handle](const kiv::TInterfaceInfo& interface) {
        return &interface == &DeveloperObjectInterface() ? handle : ObjectAt(path);
    };
    // Fails when the path is taken, e.g. by an object published there by hand.
    if (!Register(path, object, std::move(interfaces), std::move(target), client, classPath))
        throw TBusCallError("Cannot publish the new object at " + FromQ(path));
    return QDBusObjectPath(path);
}

void TBusLink::ReleaseObject(const QString& path, const QString& client) {
    {
        std::lock_guard guard(lock_);
        auto it = exported_.find(path);
        if (it == exported_.end())
            throw TBusCallError("No object at " + FromQ(path));
        if (it->second.Client != client)
            throw TBusCallError("Only the client that created the object can release it");
    }
    Withdraw(path);
}

// Repeating the call for a path that already serves a class answers true; a path used by an
// exported object answers false.
bool TBusLink::ServeClass(const QString& service, const QString& path, const kiv::Guid& clsid) {
    if (!Connect())
        return false;
    {
        std::lock_guard guard(lock_);
        if (classes_.count(path))
            return true;
        if (exported_.count(path))
            return false;
    }
    // DBUS_NAME_FLAG_DO_NOT_QUEUE: a name that is taken stays with its owner.
    const QDBusMessage request = BusCall("RequestName", {service, 4u});
    // Only the two answers listed count as holding the name; any other answer, or an error reply,
    // is a refusal.
    auto granted = [](const QDBusMessage& reply) {
        const uint answer = reply.arguments().value(0).toUInt();
        return reply.type() == QDBusMessage::ReplyMessage &&
               reply.signature() == QLatin1String("u") && (answer == 1 || answer == 4);
    };
    // Synchronous mode waits for the name before registering anything.
    if (!AsyncMode() && !granted(connection_.call(request, QDBus::Block, Timeout)))
        return false;

    std::lock_guard guard(lock_);
    const kiv::Ptr<kiv::IInterface> handle = kiv::Make<TClassObject>(*this, path);
    auto* node = new TBusObject(
        ServedMethods().InterfacesOf(*handle),
        [handle](const kiv::TInterfaceInfo&) { return handle; }, *this,
        [this](const QDBusMessage& message, const QDBusConnection& connection, TBusObject& node) {
            return PrepareCreate(message, connection, node);
        });
    if (!connection_.registerVirtualObject(path, node, QDBusConnection::SingleNode)) {
        delete node;
        // Registration failed after the name was obtained, so the name is given back.
        ReleaseName(connection_, service);
        return false;
    }
    classes_[path] = ServedClass{service, clsid, node, 1};
    if (AsyncMode()) {
        // Served at once on this connection; under the name once the bus grants it.
        auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(request, Timeout));
        QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending,
                         [this, path, granted](QDBusPendingCallWatcher* call) {
                             call->deleteLater();
                             // A refused name withdraws the class and its created objects without
                             // sending ReleaseName, as the name was never held.
                             if (!granted(call->reply()))
                                 WithdrawClass(path, false);
                         });
    }
    return true;
}

void TBusLink::StopServingClass(const QString& path) {
    WithdrawClass(path, true);
}

// Created objects go first, each through Withdraw, with their paths gathered under the lock and
// withdrawn after it; the class node goes last.
void TBusLink::WithdrawClass(const QString& path, bool releaseName) {
    QStringList created;
    {
        std::lock_guard guard(lock_);
        for (const auto& [entryPath, entry] : exported_)
            if (entry.ClassPath == path)
                created << entryPath;
    }
    for (const QString& entryPath : created)
        Withdraw(entryPath);
    std::lock_guard guard(lock_);
    auto it = classes_.find(path);
    if (it == classes_.end())
        return;
    connection_.unregisterObject(path);
    if (it->second.Node)
        it->second.Node->deleteLater();
    if (releaseName)
        ReleaseName(connection_, it->second.Service);
    classes_.erase(it);
}

// Counts only objects made by CreateObject, the same set the quotas count.
int TBusLink::CreatedObjectCount() {
    std::lock_guard guard(lock_);
    int count = 0;
    for (const auto& [path, entry] : exported_)
        if (!entry.ClassPath.isEmpty())
            ++count;
    return count;
}

// Only a name that loses its owner with no new one counts (oldOwner set, newOwner empty), e.g.
// ":1.42" leaving the bus. Every object created by that client is then withdrawn.
void TBusLink::NameOwnerChanged(const QString& name, const QString& oldOwner,
                                const QString& newOwner) {
    if (!newOwner.isEmpty() || oldOwner.isEmpty())
        return;
    QStringList gone;
    {
        std::lock_guard guard(lock_);
        for (const auto& [path, entry] : exported_)
            if (!entry.Client.isEmpty() && entry.Client == name)
                gone << path;
    }
    for (const QString& path : gone)
        Withdraw(path);
}

// The plain interface of unDBusLink.h ---------------------------------------------

void SetCallTimeout(int milliseconds) {
    // Zero or a negative value restores the default.
    TBusLink::Instance().Timeout = milliseconds > 0 ? milliseconds : DefaultCallTimeoutMs;
}

int CallTimeout() {
    return TBusLink::Instance().Timeout;
}

// Connects on first use; in asynchronous mode it answers false until the link thread has
// connected.
bool Available() {
    return TBusLink::Instance().Connect();
}

std::string UniqueName() {
    return FromQ(TBusLink::Instance().UniqueName());
}

void Shutdown() {
    TBusLink::Instance().Shutdown();
}

kiv::Status Publish(const std::string& path, const kiv::Ptr<kiv::IInterface>& object) {
    return TBusLink::Instance().Publish(ToQ(path), object);
}

void Unpublish(const std::string& path) {
    TBusLink::Instance().Unpublish(ToQ(path));
}

namespace {

// Asks the bus to start a service from its installed service file (D-Bus
// activation); false when none is installed or it did not start in time.
bool StartService(TBusLink& link, const char* service) {
    // Any failure, an error reply or a timeout included, is caught and reported as false.
    try {
        // Flags 0; the reply's single "u" value is not examined, only that the call succeeded.
        link.Call(BusService, BusPath, "org.freedesktop.DBus", "StartServiceByName",
                  {QString::fromLatin1(service), 0u}, "u");
        return true;
    } catch (const kiv::EKivError&) {
        return false;
    }
}

// A proxy of the object at the service's path, the service started first
// when nobody owns its name.
kiv::Ptr<kiv::IInterface> ConnectService(const char* service, const char* path, TRefKind kind,
                                         const char* notRunning) {
    TBusLink& link = TBusLink::Instance();
    if (!link.Connect())
        throw kiv::EKivError("No session bus");
    const QDBusMessage reply = link.Call(BusService, BusPath, "org.freedesktop.DBus",
                                         "NameHasOwner", {QString::fromLatin1(service)}, "b");
    // Activation is tried only when nobody owns the name, so a running service is used as is.
    if (!reply.arguments().at(0).toBool() && !StartService(link, service))
        throw kiv::EKivError(notRunning);
    // The proxy is made without checking that the path exists; a wrong path shows up on the first
    // call.
    return NewProxy(kind, QString::fromLatin1(service), QString::fromLatin1(path));
}

} // namespace

kiv::Ptr<IZemCore> ConnectCore() {
    return kiv::Supports<IZemCore>(
        ConnectService(CoreService, CorePath, TRefKind::Core, "The core service is not running"));
}

kiv::Ptr<IZemTasks> ConnectTasks() {
    return kiv::Supports<IZemTasks>(ConnectService(TasksService, TasksPath, TRefKind::Tasks,
                                                   "The tasks service is not running"));
}

// The std::string wrappers convert with ToQ and FromQ and leave all the work to the link instance.
bool ServeClass(const std::string& service, const std::string& path, const kiv::Guid& clsid) {
    return TBusLink::Instance().ServeClass(ToQ(service), ToQ(path), clsid);
}

void StopServingClass(const std::string& path) {
    TBusLink::Instance().StopServingClass(ToQ(path));
}

int CreatedObjectCount() {
    return TBusLink::Instance().CreatedObjectCount();
}

} // namespace zem::dbus
