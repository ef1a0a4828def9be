#pragma once

// Qt side of the bus contract, shared by the transport and zem-core: the
// interface descriptions by bus name, introspection data built from them,
// object references and error replies. What answers the calls is in
// unDBusMethods.h.

#include "unTypeLib.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>
#include <string>
#include <vector>

namespace zem::dbus {

inline QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string FromQ(const QString& text) {
    return text.toStdString();
}

// The description of a bus interface of the core library, or nullptr.
const kiv::TInterfaceInfo* InterfaceByBusName(const QString& name);
// org.zem.Developer on the class object (CreateObject) and on a created object
// (Release). They describe IBusClass and IBusCreated below.
const kiv::TInterfaceInfo& DeveloperClassInterface();
const kiv::TInterfaceInfo& DeveloperObjectInterface();
// Every interface a served object can have: the core library's, then the two
// above. The served methods are checked against these.
const std::vector<const kiv::TInterfaceInfo*>& ServedInterfaces();

// The single complete types of a signature: "so" gives "s", "o".
QStringList SplitSignature(const QString& signature);
// The read-only value a method offers through org.freedesktop.DBus.Properties:
// a getter "GetX" without arguments and with one result is the property "X".
// Empty for any other method.
std::string PropertyName(const kiv::TMethodInfo& method);
// The <interface> elements of introspection data for these interfaces, with
// named arguments and their properties. Qt adds the node, the standard
// interfaces and the child nodes of the path.
QString InterfacesXml(const std::vector<const kiv::TInterfaceInfo*>& interfaces);

// An object reference (bus name, object path) as a "(so)" value.
QVariant ObjectRef(const QString& service, const QString& path);
// Reads a "(so)" value; false when it is none of that.
bool ReadObjectRef(const QVariant& value, QString& service, QString& path);

// What an object reference read from the bus must be turned into.
enum class TRefKind { Module, Messages, ModuleList, Core, Tasks };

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

// A proxy of the object at the address, of the given kind. It calls through the
// transport's own connection, and makes no call until it is used.
kiv::Ptr<kiv::IInterface> NewProxy(TRefKind kind, const QString& service, const QString& path);

// How object references cross the connection that serves a call. The transport
// hands out local objects under its unique name (publishing them on the way);
// zem-core hands out its own objects under its well-known name.
class IBusReferences {
public:
    // The "(so)" reference of an object; ("", "/") for none. Raises when the
    // object cannot be reached from the bus.
    virtual QVariant RefOf(const kiv::Ptr<kiv::IInterface>& object) = 0;
    // The object a reference names: empty for the path "/", else a local
    // object or a proxy of the given kind. Raises for a reference to nothing.
    virtual kiv::Ptr<kiv::IInterface> Resolve(const QString& service, const QString& path,
                                              TRefKind kind) = 0;

protected:
    ~IBusReferences() = default;
};

// The connection that made a served call. A handler that takes it acts in the
// caller's name; it is not an argument on the bus.
struct TCaller {
    QString Name; // the caller's unique bus name
};

// The served class (org.zem.Developer.CreateObject on its path) and a created
// object's own face (org.zem.Developer.Release), as the method table calls
// them. Both raise TBusCallError on refusal.
class IBusClass : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x6E2B8D14, 0x0F3A, 0x4C57, {0x9B, 0x61, 0x3D, 0xA4, 0x70, 0x18, 0xC2, 0x5E}};
    // A new object for the caller; the path it is served at.
    virtual QDBusObjectPath CreateObject(const TCaller& caller) = 0;

protected:
    ~IBusClass() = default;
};

class IBusCreated : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x2D74C9A0, 0x8B15, 0x4E3F, {0xA6, 0x0C, 0x51, 0xE8, 0x2F, 0x97, 0x3B, 0x46}};
    // Withdraws the object; only the client that created it may. (Not named
    // Release: that is the reference count of every interface.)
    virtual void ReleaseBy(const TCaller& caller) = 0;

protected:
    ~IBusCreated() = default;
};

// Whether a failure's name is one of the family's own bus error names (a valid
// error name starting "org.zem." with an ".Error." part) other than
// org.zem.Error.Failed: the names a served call answers under, and the ones
// a failing call's reply hands back as a failure's name.
bool IsFamilyErrorName(const std::string& name);
// The failure an error reply stands for: named with a family error name and
// its message as the text; the message alone of org.zem.Error.Failed; and
// "name: message" as the text of any other name.
kiv::Status ReplyFailure(const QDBusMessage& reply);

// An error of a served call with its bus error name (org.zem.Error.Failed by
// default).
class TBusCallError : public std::runtime_error {
public:
    explicit TBusCallError(const std::string& text, QString name = {})
        : std::runtime_error(text), Name(std::move(name)) {}
    QString Name;
};

} // namespace zem::dbus
