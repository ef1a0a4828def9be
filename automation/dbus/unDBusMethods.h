#pragma once

// The served side of the bus contract: one table from (interface, method) to
// the C++ operation that answers it, and the served object that looks every
// call up there. The transport and zem-core serve through the same table.
//
// A row binds a described bus method to a member function of the kiv interface
// the description stands for:
//
//     ZEM_BUS_METHOD(IZemObject, GetName)   // Method<&IZemObject::GetName>("GetName")
//
// The member's types give the row's signatures: std::int32_t "i", bool "b",
// double "d", std::string "s", QDBusObjectPath "o"; a kiv::Ptr result is a
// reference "(so)" made by the serving connection's IBusReferences, and a
// kiv::Ptr argument an "o" naming the caller's own object at that path (a
// module is always registered in the caller's name). A TCaller (or
// zem::TBusCaller) argument is the calling connection and takes no bus argument. Result<T> and
// Status results raise their failure, which the served object answers as an error reply.
//
// The table checks its rows once against the descriptions (ServedInterfaces()
// in unDBusProtocol.h): every described method needs exactly one row with the
// same signatures, and every row a described method. A new bus method is
// therefore its description plus its row, beside the member function itself.

#include "unDBusProtocol.h"
#include "zemCoreService.h"
#include "zemTasksService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zem::dbus {

// One served call as a row sees it.
struct TBusCall {
    const QDBusMessage& Message;
    IBusReferences& References; // of the connection that serves the call
};

// Runs a row's operation on the target with the call's arguments (whose
// signature is already checked) and answers the reply's arguments; raises on
// failure.
using TMethodHandler = QVariantList (*)(kiv::IInterface& target, const TBusCall& call);

// A row as written; Method<> below makes one from a member function.
struct TMethodRow {
    kiv::Guid IID;            // the kiv interface whose member answers
    std::string Name;         // the bus method
    std::string InSignature;  // of the member's arguments
    std::string OutSignature; // of its result
    TMethodHandler Handler;
    bool (*Supports)(kiv::IInterface& object); // whether an object has that interface
};

// A described method with its row, as calls are matched against it.
struct TMethodEntry {
    const kiv::TInterfaceInfo* Interface;
    const kiv::TMethodInfo* Method;
    QString InSignature;
    TMethodHandler Handler;
};

class TMethodTable {
public:
    // Matches the rows to the described methods. A mismatch is listed in
    // Problems() and its method left out, so it answers "unknown method"
    // rather than a reply of the wrong shape. The descriptions must outlive
    // the table.
    TMethodTable(std::vector<const kiv::TInterfaceInfo*> interfaces, std::vector<TMethodRow> rows);
    TMethodTable(const TMethodTable&) = delete;
    TMethodTable& operator=(const TMethodTable&) = delete;

    // The entry of a method by bus interface name and method name, or nullptr.
    const TMethodEntry* Find(const QString& interface, const QString& method) const;
    // The described interfaces the object has, in the descriptions' order.
    std::vector<const kiv::TInterfaceInfo*> InterfacesOf(kiv::IInterface& object) const;
    // Every mismatch between the descriptions and the rows; empty when sound.
    const std::vector<std::string>& Problems() const { return problems_; }

private:
    struct Served {
        const kiv::TInterfaceInfo* Interface;
        bool (*Supports)(kiv::IInterface& object);
    };

    std::map<std::pair<QString, QString>, TMethodEntry> entries_; // by (interface, method)
    std::vector<Served> interfaces_;                              // those with rows, in order
    std::vector<std::string> problems_;
};

// The table of every method the family's objects serve on the bus.
const TMethodTable& ServedMethods();

// An object served on a connection: every call is checked against the
// descriptions of its interfaces (unknown interfaces and methods and wrong
// arguments get the standard errors) and answered by the served methods' row,
// on the object the target gives for the interface. An error raised by the row
// becomes an error reply: a TBusCallError's own name, an EKivError's name when
// it is one of the family's (IsFamilyErrorName), else org.zem.Error.Failed.
// The getters without arguments are also answered as read-only properties
// (org.freedesktop.DBus.Properties, see PropertyName); introspection is left
// to Qt, which adds the child nodes of the path to the interfaces given here.
class TBusObject : public QDBusVirtualObject {
public:
    // The object that answers an interface of the node; empty once the object
    // is withdrawn (the call then gets org.freedesktop.DBus.Error.UnknownObject).
    using TTarget = std::function<kiv::Ptr<kiv::IInterface>(const kiv::TInterfaceInfo& interface)>;
    // Runs before a method's row; answers false when it has taken the call
    // over, to serve it later with handleMessage (a delayed reply).
    using TPrepare = std::function<bool(const QDBusMessage& message,
                                        const QDBusConnection& connection, TBusObject& node)>;

    TBusObject(std::vector<const kiv::TInterfaceInfo*> interfaces, TTarget target,
               IBusReferences& references, TPrepare prepare = {});

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    const TMethodEntry* Find(const QString& interface, const QString& member,
                             bool& interfaceKnown) const;
    // Runs the entry's row for the message; raises on failure.
    QVariantList Run(const TMethodEntry& entry, const QDBusMessage& message);
    QDBusMessage Properties(const QDBusMessage& message);

    std::vector<const kiv::TInterfaceInfo*> interfaces_;
    QStringList busNames_; // of interfaces_, made once: every call is matched against them
    TTarget target_;
    IBusReferences& references_; // not owned; the serving side outlives its nodes
    TPrepare prepare_;
};

// How a row's C++ types cross the bus ------------------------------------------

namespace methods {

template <class T> struct TBusType; // a type without a specialisation does not compile

// A type Qt D-Bus carries as it is.
template <class T> struct TPlainBusType {
    static constexpr int Count = 1;
    static T Read(const QVariant& value, const TBusCall&) { return qvariant_cast<T>(value); }
    static QVariant Write(const T& value, const TBusCall&) { return QVariant::fromValue(value); }
};

template <> struct TBusType<std::int32_t> : TPlainBusType<std::int32_t> {
    static constexpr const char* In = "i";
    static constexpr const char* Out = "i";
};

template <> struct TBusType<bool> : TPlainBusType<bool> {
    static constexpr const char* In = "b";
    static constexpr const char* Out = "b";
};

template <> struct TBusType<double> : TPlainBusType<double> {
    static constexpr const char* In = "d";
    static constexpr const char* Out = "d";
};

template <> struct TBusType<QDBusObjectPath> : TPlainBusType<QDBusObjectPath> {
    static constexpr const char* In = "o";
    static constexpr const char* Out = "o";
};

template <> struct TBusType<std::string> {
    static constexpr int Count = 1;
    static constexpr const char* In = "s";
    static constexpr const char* Out = "s";
    static std::string Read(const QVariant& value, const TBusCall&) {
        return FromQ(value.toString());
    }
    static QVariant Write(const std::string& value, const TBusCall&) { return ToQ(value); }
};

template <> struct TBusType<TCaller> {
    static constexpr int Count = 0;
    static constexpr const char* In = "";
    static TCaller Read(const QVariant&, const TBusCall& call) {
        return TCaller{call.Message.service()};
    }
};

// The same for the interfaces below the transport, which know no Qt.
template <> struct TBusType<zem::TBusCaller> {
    static constexpr int Count = 0;
    static constexpr const char* In = "";
    static zem::TBusCaller Read(const QVariant&, const TBusCall& call) {
        return zem::TBusCaller{FromQ(call.Message.service())};
    }
};

// What a reference to an object of the interface becomes when read.
template <class I> constexpr TRefKind RefKindOf() {
    if constexpr (std::is_same_v<I, IZemObject> || std::is_same_v<I, IZemModule>)
        return TRefKind::Module;
    else if constexpr (std::is_same_v<I, IZemMessages>)
        return TRefKind::Messages;
    else if constexpr (std::is_same_v<I, IZemModuleList>)
        return TRefKind::ModuleList;
    else if constexpr (std::is_same_v<I, IZemCore>)
        return TRefKind::Core;
    else if constexpr (std::is_same_v<I, IZemTasks>)
        return TRefKind::Tasks;
    else
        static_assert(sizeof(I) == 0, "no reference kind for this interface");
}

template <class I> struct TBusType<kiv::Ptr<I>> {
    static constexpr int Count = 1;
    // An argument names an object of the caller by its path.
    static constexpr const char* In = "o";
    static constexpr const char* Out = "(so)";
    static kiv::Ptr<I> Read(const QVariant& value, const TBusCall& call) {
        return kiv::Supports<I>(call.References.Resolve(
            call.Message.service(), qvariant_cast<QDBusObjectPath>(value).path(), RefKindOf<I>()));
    }
    static QVariant Write(const kiv::Ptr<I>& value, const TBusCall& call) {
        return call.References.RefOf(value);
    }
};

// A member's result as the reply's arguments.
template <class R> struct TReply {
    static constexpr const char* Signature = TBusType<R>::Out;
    static QVariantList Make(R&& value, const TBusCall& call) {
        return {TBusType<R>::Write(value, call)};
    }
};

template <class T> struct TReply<kiv::Result<T>> {
    static constexpr const char* Signature = TBusType<T>::Out;
    static QVariantList Make(kiv::Result<T>&& result, const TBusCall& call) {
        return {TBusType<T>::Write(std::move(result).get(), call)};
    }
};

template <> struct TReply<kiv::Status> {
    static constexpr const char* Signature = "";
    static QVariantList Make(kiv::Status&& status, const TBusCall&) {
        status.Check();
        return {};
    }
};

template <class M> struct TMember; // a member function of a kiv interface

template <class R, class I, class... A> struct TMember<R (I::*)(A...)> {
    using Interface = I;
    using Arguments = std::index_sequence_for<A...>;

    static std::string InSignature() {
        return (std::string() + ... + TBusType<std::decay_t<A>>::In);
    }
    static std::string OutSignature() {
        if constexpr (std::is_void_v<R>)
            return {};
        else
            return TReply<R>::Signature;
    }

    // The bus argument each C++ argument reads: the count of those before it
    // that take one.
    static constexpr std::array<int, sizeof...(A) + 1> Positions() {
        std::array<int, sizeof...(A) + 1> at{};
        const int counts[] = {TBusType<std::decay_t<A>>::Count..., 0};
        for (std::size_t i = 0; i < sizeof...(A); ++i)
            at[i + 1] = at[i] + counts[i];
        return at;
    }

    template <auto Member, std::size_t... K>
    static QVariantList Call(I& object, [[maybe_unused]] const QVariantList& values,
                             const TBusCall& call, std::index_sequence<K...>) {
        [[maybe_unused]] constexpr auto at = Positions();
        // Braces read the arguments in order.
        std::tuple<std::decay_t<A>...> args{
            TBusType<std::decay_t<A>>::Read(values.value(at[K]), call)...};
        if constexpr (std::is_void_v<R>) {
            (object.*Member)(std::get<K>(args)...);
            return {};
        } else {
            return TReply<R>::Make((object.*Member)(std::get<K>(args)...), call);
        }
    }
};

template <class I> bool SupportsOf(kiv::IInterface& object) {
    return static_cast<bool>(kiv::Supports<I>(&object));
}

template <auto Member> QVariantList Invoke(kiv::IInterface& target, const TBusCall& call) {
    using M = TMember<decltype(Member)>;
    using I = typename M::Interface;
    const kiv::Ptr<I> object = kiv::Supports<I>(&target);
    if (!object)
        throw TBusCallError("The object does not answer this interface",
                            QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"));
    return M::template Call<Member>(*object, call.Message.arguments(), call,
                                    typename M::Arguments());
}

} // namespace methods

// A row: the bus method name answered by the member function.
template <auto Member> TMethodRow Method(std::string name) {
    using M = methods::TMember<decltype(Member)>;
    using I = typename M::Interface;
    return TMethodRow{I::IID,
                      std::move(name),
                      M::InSignature(),
                      M::OutSignature(),
                      &methods::Invoke<Member>,
                      &methods::SupportsOf<I>};
}

} // namespace zem::dbus

// The row of a bus method named as its member function.
#define ZEM_BUS_METHOD(Interface, Name) ::zem::dbus::Method<&Interface::Name>(#Name)
