#pragma once

// Qt side of the bus contract, shared by the transport and zem-core: the
// interface descriptions by bus name, introspection data built from them,
// object references, error replies, and a served object that checks every call
// against the descriptions before handing it to its handler.

#include "unTypeLib.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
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
// (Release).
const kiv::TInterfaceInfo& DeveloperClassInterface();
const kiv::TInterfaceInfo& DeveloperObjectInterface();

// The single complete types of a signature: "so" gives "s", "o".
QStringList SplitSignature(const QString& signature);
// Introspection data of one node with these interfaces and child node names.
QString IntrospectionXml(const std::vector<const kiv::TInterfaceInfo*>& interfaces,
                         const QStringList& children = {});

// An object reference (bus name, object path) as a "(so)" value.
QVariant ObjectRef(const QString& service, const QString& path);
// Reads a "(so)" value; false when it is none of that.
bool ReadObjectRef(const QVariant& value, QString& service, QString& path);

// An error of a served call with its bus error name (org.zem.Error.Failed by
// default).
class TBusCallError : public std::runtime_error {
public:
    explicit TBusCallError(const std::string& text, QString name = {})
        : std::runtime_error(text), Name(std::move(name)) {}
    QString Name;
};

// An object served on a connection: every call is checked against the
// descriptions (unknown interfaces and methods, and wrong arguments get the
// standard errors) and then handed to the handler, which answers the reply's
// arguments or raises (TBusCallError, or any error: org.zem.Error.Failed).
class TBusObject : public QDBusVirtualObject {
public:
    using Handler =
        std::function<QVariantList(const kiv::TInterfaceInfo& interface,
                                   const kiv::TMethodInfo& method, const QDBusMessage& message)>;

    TBusObject(std::vector<const kiv::TInterfaceInfo*> interfaces, Handler handler,
               QStringList children = {});

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    void SetChildren(QStringList children) { children_ = std::move(children); }

private:
    // The descriptions' names as Qt texts, made once: every call is matched
    // against them.
    struct Entry {
        const kiv::TInterfaceInfo* Interface;
        const kiv::TMethodInfo* Method;
        QString InterfaceName;
        QString MethodName;
        QString InSignature;
    };

    std::vector<const kiv::TInterfaceInfo*> interfaces_;
    std::vector<Entry> entries_;
    Handler handler_;
    QStringList children_;
};

} // namespace zem::dbus
