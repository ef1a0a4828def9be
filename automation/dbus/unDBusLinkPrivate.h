#pragma once

// The process's one connection to the session bus, its published objects, its
// served classes, and the proxies of objects in other processes. Everything
// runs on the thread of the Qt application object.

#include "unDBusLink.h"
#include "unDBusMethods.h"
#include "unDBusNameWatcher.h"
#include "zemCoreService.h"

#include <QDBusConnection>
#include <QPointer>

#include <map>
#include <mutex>

namespace zem::dbus {

class TBusLink : public INameOwnerListener, public IBusReferences {
public:
    static TBusLink& Instance();

    bool Connect();
    QString UniqueName();
    void Shutdown();

    // Outgoing call with the call timeout; raises EKivError with the error text
    // (an org.zem.Error.Failed reply gives its message as it stands) or when the
    // reply does not have the expected signature.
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
    bool IsOwnService(const QString& service);
    void RefreshChildren(const QString& classPath);

    std::recursive_mutex lock_;
    QString connectionName_;
    QDBusConnection connection_{QString()};
    TNameOwnerWatcher* watcher_ = nullptr; // owned; lives while connected
    QString uniqueName_;
    std::map<QString, Exported> exported_;   // by path
    std::map<QString, ServedClass> classes_; // by class path
    int nextExported_ = 1;
    int connectCount_ = 0;
};

} // namespace zem::dbus
