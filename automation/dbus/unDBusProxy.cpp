// Proxies of the objects of other processes: every operation is one bus call
// with the call timeout; a failure comes back as a failure status.

#include "unDBusLinkPrivate.h"

#include <QDBusObjectPath>

namespace zem::dbus {

namespace {

// Base of every proxy. It holds the address and turns each operation into one synchronous call
// through TBusLink::Instance().Call, whose out signature names the reply expected. The helpers
// wrap the call in kiv::SafeCall, so whatever it raises becomes the failure of the returned Result
// or Status. Answering IBusAddress marks the object as remote, and OwnPath below relies on that.
class TBusProxy : public kiv::TInterfacedObject, public virtual IBusAddress {
public:
    TBusProxy(QString service, QString path)
        : service_(std::move(service)), path_(std::move(path)) {}

    QString Service() const override { return service_; }
    QString Path() const override { return path_; }

protected:
    // Returns the first reply argument; value(0) gives an invalid QVariant for a reply without
    // arguments, so the conversions after it give 0, false or empty text.
    QVariant CallOne(const char* interface, const char* member, const char* outSignature,
                     const QVariantList& args = {}) {
        const QDBusMessage reply =
            TBusLink::Instance().Call(service_, path_, interface, member, args, outSignature);
        return reply.arguments().value(0);
    }
    // An empty out signature: the reply carries no value and none is read.
    void CallNone(const char* interface, const char* member, const QVariantList& args) {
        TBusLink::Instance().Call(service_, path_, interface, member, args, "");
    }
    // Text, Number and Flag are each one CallOne with the out signature "s", "i" or "b" and the
    // matching conversion.
    kiv::Result<std::string> Text(const char* interface, const char* member) {
        return kiv::SafeCall([&] { return FromQ(CallOne(interface, member, "s").toString()); });
    }
    kiv::Result<std::int32_t> Number(const char* interface, const char* member) {
        return kiv::SafeCall(
            [&] { return static_cast<std::int32_t>(CallOne(interface, member, "i").toInt()); });
    }
    kiv::Result<bool> Flag(const char* interface, const char* member,
                           const QVariantList& args = {}) {
        return kiv::SafeCall([&] { return CallOne(interface, member, "b", args).toBool(); });
    }
    template <class I>
    kiv::Result<kiv::Ptr<I>> Ref(const char* interface, const char* member, TRefKind kind,
                                 const QVariantList& args = {}) {
        return kiv::SafeCall([&] {
            const QVariant value = CallOne(interface, member, "(so)", args);
            kiv::Ptr<kiv::IInterface> object = TBusLink::Instance().Resolve(value, kind);
            kiv::Ptr<I> result = kiv::Supports<I>(object);
            if (object && !result)
                throw kiv::EKivError(std::string("The object at the reference does not answer ") +
                                     interface);
            return result;
        });
    }

    // Derived proxies answer their own IIDs and fall back here, and this falls back to
    // TInterfacedObject.
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IBusAddress::IID)
            return static_cast<IBusAddress*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    QString service_;
    QString path_;
};

// Serves the ObjectInterface getters and the ModuleInterface members, each as one bus call. The
// core and tasks proxies derive from it, so they answer IZemObject and IZemModule too.
class TModuleProxy : public TBusProxy, public virtual IZemModule {
public:
    using TBusProxy::TBusProxy;

    kiv::Result<std::int32_t> GetIdentifier() override {
        return Number(ObjectInterface, "GetIdentifier");
    }
    kiv::Result<std::string> GetName() override { return Text(ObjectInterface, "GetName"); }
    kiv::Result<std::string> GetText1() override { return Text(ObjectInterface, "GetText1"); }
    kiv::Result<std::string> GetText2() override { return Text(ObjectInterface, "GetText2"); }
    kiv::Result<std::string> GetText3() override { return Text(ObjectInterface, "GetText3"); }
    kiv::Result<std::string> GetText4() override { return Text(ObjectInterface, "GetText4"); }
    kiv::Result<std::string> GetText5() override { return Text(ObjectInterface, "GetText5"); }
    kiv::Result<std::int32_t> GetNumber1() override {
        return Number(ObjectInterface, "GetNumber1");
    }
    kiv::Result<std::int32_t> GetNumber2() override {
        return Number(ObjectInterface, "GetNumber2");
    }
    kiv::Result<std::int32_t> GetNumber3() override {
        return Number(ObjectInterface, "GetNumber3");
    }
    kiv::Result<std::int32_t> GetNumber4() override {
        return Number(ObjectInterface, "GetNumber4");
    }
    kiv::Result<double> GetReal1() override { return Real("GetReal1"); }
    kiv::Result<double> GetReal2() override { return Real("GetReal2"); }
    // The link is always resolved as a Module proxy, so the returned object answers only the
    // object and module interfaces.
    kiv::Result<kiv::Ptr<IZemObject>> GetLink() override {
        return Ref<IZemObject>(ObjectInterface, "GetLink", TRefKind::Module);
    }

    kiv::Result<bool> ModuleFlag1() override { return Flag(ModuleInterface, "ModuleFlag1"); }
    // The value goes as the only argument; no reply value is read, and a raised error becomes the
    // failing Status.
    kiv::Status ModuleAction1(std::int32_t value) override {
        return kiv::SafeCall([&] { CallNone(ModuleInterface, "ModuleAction1", {value}); });
    }
    kiv::Result<bool> ModuleFlag2() override { return Flag(ModuleInterface, "ModuleFlag2"); }
    kiv::Status ModuleAction2(std::int32_t value) override {
        return kiv::SafeCall([&] { CallNone(ModuleInterface, "ModuleAction2", {value}); });
    }
    kiv::Result<std::int32_t> ModuleNumber() override {
        return Number(ModuleInterface, "ModuleNumber");
    }
    kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() override {
        return Ref<IZemMessages>(ModuleInterface, "GetMessages", TRefKind::Messages);
    }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemObject::IID)
            return static_cast<IZemObject*>(this);
        if (iid == IZemModule::IID)
            return static_cast<IZemModule*>(this);
        return TBusProxy::GetInterface(iid);
    }

private:
    // The real getters all live on ObjectInterface and expect a "d" reply.
    kiv::Result<double> Real(const char* member) {
        return kiv::SafeCall([&] { return CallOne(ObjectInterface, member, "d").toDouble(); });
    }
};

// A module proxy that also answers IZemCore.
class TCoreProxy : public TModuleProxy, public virtual IZemCore {
public:
    using TModuleProxy::TModuleProxy;

    kiv::Result<kiv::Ptr<IZemModuleList>> GetModules() override {
        return Ref<IZemModuleList>(CoreInterface, "GetModules", TRefKind::ModuleList);
    }
    // The core takes the caller from the message: this process's own inner module.
    kiv::Result<kiv::Ptr<IZemModule>> LinkInner(const zem::TBusCaller&) override {
        // The result is resolved as a Module proxy.
        return Ref<IZemModule>(CoreInterface, "LinkInner", TRefKind::Module);
    }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemCore::IID)
            return static_cast<IZemCore*>(this);
        return TModuleProxy::GetInterface(iid);
    }
};

// The caller a member takes is this process's connection, which the bus names
// in the call itself.
class TTasksProxy : public TModuleProxy, public virtual IZemTasks {
public:
    using TModuleProxy::TModuleProxy;

    // The text goes as a QString; the "i" reply is the number the service answers.
    kiv::Result<std::int32_t> Add(const std::string& text) override {
        return kiv::SafeCall([&] {
            return static_cast<std::int32_t>(
                CallOne(TasksInterface, "Add", "i", {ToQ(text)}).toInt());
        });
    }
    kiv::Result<std::int32_t> GetCount() override { return Number(TasksInterface, "GetCount"); }
    // from and count go as two ints, and the page comes back as one string.
    kiv::Result<std::string> GetItems(std::int32_t from, std::int32_t count) override {
        return kiv::SafeCall([&] {
            return FromQ(CallOne(TasksInterface, "GetItems", "s", {from, count}).toString());
        });
    }
    kiv::Result<std::string> Take(const zem::TBusCaller&, const std::string& agent) override {
        return kiv::SafeCall(
            [&] { return FromQ(CallOne(TasksInterface, "Take", "s", {ToQ(agent)}).toString()); });
    }
    // The arguments go in this order: id, succeeded, result.
    kiv::Status Finish(const zem::TBusCaller&, std::int32_t id, bool succeeded,
                       const std::string& result) override {
        return kiv::SafeCall([&] {
            CallNone(TasksInterface, "Finish", {id, succeeded, ToQ(result)});
        });
    }
    // true or false exactly as the service answers.
    kiv::Result<bool> Remove(std::int32_t id) override {
        return Flag(TasksInterface, "Remove", {id});
    }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemTasks::IID)
            return static_cast<IZemTasks*>(this);
        return TModuleProxy::GetInterface(iid);
    }
};

class TModuleListProxy : public TBusProxy, public virtual IZemModuleList {
public:
    using TBusProxy::TBusProxy;

    kiv::Result<std::int32_t> GetCount() override {
        return Number(ModuleListInterface, "GetCount");
    }
    // Every item is resolved as a Module proxy, whatever its index.
    kiv::Result<kiv::Ptr<IZemObject>> GetItem(std::int32_t index) override {
        return Ref<IZemObject>(ModuleListInterface, "GetItem", TRefKind::Module, {index});
    }
    // OwnPath raises inside SafeCall, so a refused module becomes a failed Result without any
    // call.
    kiv::Result<bool> AddModule(const kiv::Ptr<IZemModule>& module) override {
        return kiv::SafeCall([&] {
            return CallOne(ModuleListInterface, "AddModule", "b", {OwnPath(module)}).toBool();
        });
    }
    kiv::Result<bool> RemoveModule(const kiv::Ptr<IZemModule>& module) override {
        return kiv::SafeCall([&] {
            return CallOne(ModuleListInterface, "RemoveModule", "b", {OwnPath(module)}).toBool();
        });
    }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemModuleList::IID)
            return static_cast<IZemModuleList*>(this);
        return TBusProxy::GetInterface(iid);
    }

private:
    // The core takes the module's bus name from the call, so only a module of
    // this process can be named, by its path.
    static QVariant OwnPath(const kiv::Ptr<IZemModule>& module) {
        // A missing module and any proxy are refused before a call is made; a proxy answers
        // IBusAddress, so it stands for an object of another process.
        if (!module)
            throw kiv::EKivError("No module");
        if (kiv::Supports<IBusAddress>(module))
            throw kiv::EKivError("A module of another program cannot be registered from here");
        // The path the link reports for this local module is sent as an object path, not as a
        // "(so)" reference.
        return QVariant::fromValue(QDBusObjectPath(TBusLink::Instance().LocalPath(module)));
    }
};

class TMessagesProxy : public TBusProxy, public virtual IZemMessages {
public:
    using TBusProxy::TBusProxy;

    kiv::Status Add(const std::string& text) override {
        return kiv::SafeCall([&] { CallNone(MessagesInterface, "Add", {ToQ(text)}); });
    }
    // Each call answers one text from the service.
    kiv::Result<std::string> Next() override { return Text(MessagesInterface, "Next"); }
    kiv::Result<std::int32_t> GetCapacity() override {
        return Number(MessagesInterface, "GetCapacity");
    }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemMessages::IID)
            return static_cast<IZemMessages*>(this);
        return TBusProxy::GetInterface(iid);
    }
};

} // namespace

// Makes no call. The kind decides which interfaces the proxy answers: Module gives IZemObject and
// IZemModule, Core and Tasks add IZemCore or IZemTasks, and ModuleList and Messages give only
// their own; every kind also answers IBusAddress.
kiv::Ptr<kiv::IInterface> NewProxy(TRefKind kind, const QString& service, const QString& path) {
    switch (kind) {
    case TRefKind::Module:
        return kiv::Make<TModuleProxy>(service, path);
    case TRefKind::Messages:
        return kiv::Make<TMessagesProxy>(service, path);
    case TRefKind::ModuleList:
        return kiv::Make<TModuleListProxy>(service, path);
    case TRefKind::Core:
        return kiv::Make<TCoreProxy>(service, path);
    case TRefKind::Tasks:
        return kiv::Make<TTasksProxy>(service, path);
    }
    // Reached only for a value outside the five cases, such as an integer cast to TRefKind.
    throw kiv::EKivError("Unknown reference kind");
}

} // namespace zem::dbus
