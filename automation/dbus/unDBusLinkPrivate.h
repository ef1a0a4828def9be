#pragma once

// The process's one connection to the session bus, its published objects, its
// served classes, and the proxies of objects in other processes. Everything
// runs on the thread of the Qt application object, except the connection step
// of ConnectAsync, which runs on a link thread of its own.
//
// While a TCoreLink lives (the window's asynchronous link, AsyncMode), the
// thread of the application object never waits on the bus: Connect only tells
// whether the link thread has connected, a blocking Call from that thread is
// refused, a served class asks for its name and for its callers' user ids
// without waiting, and names are given back without waiting for the answer.

#include "unDBusLink.h"
#include "unDBusMethods.h"
#include "unDBusNameWatcher.h"
#include "zemCoreService.h"

#include <QDBusConnection>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zem::dbus {

class TBusLink : public INameOwnerListener, public IBusReferences {
public:
    static TBusLink& Instance();

    // Connects on the calling thread when not connected; in AsyncMode it only
    // answers whether the link thread has connected.
    bool Connect();
    // Connects on a link thread when not connected, then calls done on the
    // application object's thread with whether the link is up. The step has no
    // deadline of its own: a bus that accepts the socket and never answers
    // keeps the link thread for as long as it hangs (see ConnectPending).
    void ConnectAsync(std::function<void(bool connected)> done);
    // Whether a connection step runs on a link thread now.
    bool ConnectPending() const { return connectThreads_ > 0; }
    // Waits up to the limit for the connection steps under way to end; true
    // when none runs. A step still running when the process exits would meet
    // Qt's bus machinery being torn down under it.
    bool WaitConnectSteps(std::chrono::milliseconds limit);
    QString UniqueName();
    QDBusConnection Connection();
    void Shutdown();

    // While held (by each TCoreLink), the process links asynchronously.
    void HoldAsync() { ++asyncUsers_; }
    void ReleaseAsync() { --asyncUsers_; }
    bool AsyncMode() const { return asyncUsers_ > 0; }

    // Outgoing call with the call timeout; raises EKivError for an error reply
    // (named with a family error name and its message, the message alone of
    // org.zem.Error.Failed, "name: message" of any other) or when the reply
    // does not have the expected signature.
    QDBusMessage Call(const QString& service, const QString& path, const char* interface,
                      const char* member, const QVariantList& args, const char* outSignature);

    // A reference to hand out: none, a proxy's own address, or a local object
    // (published under ExportedObjectsPath when it is not yet published).
    QVariant RefOf(const kiv::Ptr<kiv::IInterface>& object) override;
    // The path of a local object, published under ExportedObjectsPath when it
    // is not published yet. Raises for an empty object and without a bus.
    QString LocalPath(const kiv::Ptr<kiv::IInterface>& object);
    // A reference read from the bus: none, a local object (our own connection),
    // or a new proxy of the given kind. Raises for a local path with no object.
    kiv::Ptr<kiv::IInterface> Resolve(const QVariant& value, TRefKind kind);
    kiv::Ptr<kiv::IInterface> Resolve(const QString& service, const QString& path,
                                      TRefKind kind) override;

    kiv::Status Publish(const QString& path, const kiv::Ptr<kiv::IInterface>& object);
    void Unpublish(const QString& path);
    bool ServeClass(const QString& service, const QString& path, const kiv::Guid& clsid);
    void StopServingClass(const QString& path);
    int CreatedObjectCount();
    // A new object of the class served at classPath for the client, and its
    // release by the client that created it; both raise TBusCallError.
    QDBusObjectPath CreateObject(const QString& classPath, const QString& client);
    void ReleaseObject(const QString& path, const QString& client);

    // Whether the bus name is this process's own connection or a name it owns.
    bool IsOwnService(const QString& service);

    // Drops the objects that a client which left the bus had created.
    void NameOwnerChanged(const QString& name, const QString& oldOwner,
                          const QString& newOwner) override;

    int Timeout = DefaultCallTimeoutMs;

private:
    struct Exported {
        kiv::Ptr<kiv::IInterface> Object;
        QPointer<TBusObject> Node;
        QString Client;    // the client that created it ("" for published objects)
        QString ClassPath; // the class that created it
    };
    struct ServedClass {
        QString Service;
        kiv::Guid Clsid;
        QPointer<TBusObject> Node;
        int NextObject = 1;
    };

    TBusLink() = default;
    bool Register(const QString& path, const kiv::Ptr<kiv::IInterface>& object,
                  std::vector<const kiv::TInterfaceInfo*> interfaces, TBusObject::TTarget target,
                  const QString& client, const QString& classPath);
    void Withdraw(const QString& path);
    // The published or created object at the path, or empty.
    kiv::Ptr<kiv::IInterface> ObjectAt(const QString& path);
    kiv::Result<std::uint32_t> CallerUid(const QString& client);
    // In AsyncMode a CreateObject waits for the caller's user id without
    // blocking: the call is answered later, once the bus has told it.
    bool PrepareCreate(const QDBusMessage& message, const QDBusConnection& connection,
                       TBusObject& node);
    // Takes the connection made on the link thread.
    void Adopt(const QDBusConnection& connection, const QString& name, bool connected);
    // Gives a name back to the bus; in AsyncMode without waiting for the answer.
    void ReleaseName(const QDBusConnection& connection, const QString& service);
    // Withdraws a served class and the objects it created.
    void WithdrawClass(const QString& path, bool releaseName);

    std::recursive_mutex lock_;
    QString connectionName_;
    QDBusConnection connection_{QString()};
    TNameOwnerWatcher* watcher_ = nullptr; // owned; lives while connected
    QString uniqueName_;
    std::map<QString, Exported> exported_;   // by path
    std::map<QString, ServedClass> classes_; // by class path
    int nextExported_ = 1;
    int connectCount_ = 0;
    std::atomic<int> asyncUsers_{0};
    std::atomic<bool> connecting_{false};
    std::atomic<int> connectThreads_{0};
    std::mutex threadsLock_;
    std::condition_variable threadsDone_;
    std::vector<std::function<void(bool)>> connectWaiters_; // of ConnectAsync
    // The user id of the caller whose CreateObject is served again after the
    // bus answered it (AsyncMode).
    std::optional<std::pair<QString, kiv::Result<std::uint32_t>>> knownCaller_;
};

} // namespace zem::dbus
