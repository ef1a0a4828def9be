#pragma once

// The process's one connection to the session bus, its published objects, its
// served classes, and the proxies of objects in other processes. Everything
// runs on the thread of the Qt application object.

#include "unDBusLink.h"
#include "unDBusNameWatcher.h"
#include "unDBusProtocol.h"
#include "zemCoreService.h"

#include <QDBusConnection>
#include <QPointer>

#include <map>
#include <mutex>

namespace zem::dbus {

// What a proxy stands for: the address of an object in another process.
class IBusAddress : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x7A3E11C0, 0x52D4, 0x4B6E, {0x8F, 0x10, 0x2C, 0x6D, 0x93, 0x41, 0x0E, 0x01}};
    virtual QString Service() const = 0;
    virtual QString Path() const = 0;

protected:
    ~IBusAddress() = default;
};

// What an object reference read from the bus must be turned into.
enum class TRefKind { Module, Messages, ModuleList, Core };

kiv::Ptr<kiv::IInterface> NewProxy(TRefKind kind, const QString& service, const QString& path);

class TBusLink : public INameOwnerListener {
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
    QVariant RefOf(const kiv::Ptr<kiv::IInterface>& object);
    // The path of a local object, published under ExportedObjectsPath when it
    // is not published yet. Raises for an empty object and without a bus.
    QString LocalPath(const kiv::Ptr<kiv::IInterface>& object);
    // A reference read from the bus: none, a local object (our own connection),
    // or a new proxy of the given kind. Raises for a local path with no object.
    kiv::Ptr<kiv::IInterface> Resolve(const QVariant& value, TRefKind kind);
    kiv::Ptr<kiv::IInterface> Resolve(const QString& service, const QString& path, TRefKind kind);

    kiv::Status Publish(const QString& path, const kiv::Ptr<kiv::IInterface>& object);
    void Unpublish(const QString& path);
    bool ServeClass(const QString& service, const QString& path, const kiv::Guid& clsid);
    void StopServingClass(const QString& path);
    int CreatedObjectCount();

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
                  std::vector<const kiv::TInterfaceInfo*> interfaces, TBusObject::Handler handler,
                  const QString& client, const QString& classPath);
    void Withdraw(const QString& path);
    QVariantList Dispatch(const QString& path, const kiv::TInterfaceInfo& interface,
                          const kiv::TMethodInfo& method, const QDBusMessage& message);
    QVariantList CreateObject(const QString& classPath, const QDBusMessage& message);
    QVariantList ReleaseObject(const QString& path, const QDBusMessage& message);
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
