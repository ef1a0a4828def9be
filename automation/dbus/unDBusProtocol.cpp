#include "unDBusProtocol.h"

#include "unDBusLink.h"
#include "zemCoreService.h"

#include <QDBusArgument>
#include <QMetaType>

namespace zem::dbus {

namespace {

const std::vector<kiv::TInterfaceInfo>& CoreInterfaces() {
    static const std::vector<kiv::TInterfaceInfo> infos = CoreTypeLibInterfaces();
    return infos;
}

QString Escape(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace

const kiv::TInterfaceInfo* InterfaceByBusName(const QString& name) {
    const std::string wanted = FromQ(name);
    for (const kiv::TInterfaceInfo& info : CoreInterfaces())
        if (info.DBusName == wanted)
            return &info;
    return nullptr;
}

const kiv::TInterfaceInfo& DeveloperClassInterface() {
    static const kiv::TInterfaceInfo info{"ZemDeveloper",
                                          IBusClass::IID,
                                          DeveloperInterface,
                                          {{"CreateObject", "", "o"}},
                                          "ZemDeveloper Object"};
    return info;
}

const kiv::TInterfaceInfo& DeveloperObjectInterface() {
    static const kiv::TInterfaceInfo info{"ZemDeveloper",
                                          IBusCreated::IID,
                                          DeveloperInterface,
                                          {{"Release", "", ""}},
                                          "ZemDeveloper Object"};
    return info;
}

const std::vector<const kiv::TInterfaceInfo*>& ServedInterfaces() {
    static const std::vector<const kiv::TInterfaceInfo*> infos = [] {
        std::vector<const kiv::TInterfaceInfo*> all;
        for (const kiv::TInterfaceInfo& info : CoreInterfaces())
            all.push_back(&info);
        all.push_back(&DeveloperClassInterface());
        all.push_back(&DeveloperObjectInterface());
        return all;
    }();
    return infos;
}

QStringList SplitSignature(const QString& signature) {
    QStringList types;
    int i = 0;
    const int n = signature.size();
    while (i < n) {
        const int start = i;
        // Array prefixes belong to the type that follows them.
        while (i < n && signature[i] == QLatin1Char('a'))
            ++i;
        if (i < n && (signature[i] == QLatin1Char('(') || signature[i] == QLatin1Char('{'))) {
            int depth = 0;
            do {
                if (signature[i] == QLatin1Char('(') || signature[i] == QLatin1Char('{'))
                    ++depth;
                else if (signature[i] == QLatin1Char(')') || signature[i] == QLatin1Char('}'))
                    --depth;
                ++i;
            } while (i < n && depth > 0);
        } else if (i < n) {
            ++i;
        }
        types << signature.mid(start, i - start);
    }
    return types;
}

QString IntrospectionXml(const std::vector<const kiv::TInterfaceInfo*>& interfaces,
                         const QStringList& children) {
    QString xml = QStringLiteral(
        "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n");
    for (const kiv::TInterfaceInfo* info : interfaces) {
        xml += QStringLiteral("  <interface name=\"%1\">\n").arg(Escape(ToQ(info->DBusName)));
        for (const kiv::TMethodInfo& method : info->Methods) {
            const QString tag =
                method.IsSignal ? QStringLiteral("signal") : QStringLiteral("method");
            xml += QStringLiteral("    <%1 name=\"%2\">\n").arg(tag, Escape(ToQ(method.Name)));
            for (const QString& type : SplitSignature(ToQ(method.InSignature)))
                xml += method.IsSignal
                           ? QStringLiteral("      <arg type=\"%1\"/>\n").arg(Escape(type))
                           : QStringLiteral("      <arg type=\"%1\" direction=\"in\"/>\n")
                                 .arg(Escape(type));
            for (const QString& type : SplitSignature(ToQ(method.OutSignature)))
                xml += QStringLiteral("      <arg type=\"%1\" direction=\"out\"/>\n")
                           .arg(Escape(type));
            xml += QStringLiteral("    </%1>\n").arg(tag);
        }
        xml += QStringLiteral("  </interface>\n");
    }
    xml += QStringLiteral("  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                          "    <method name=\"Introspect\">\n"
                          "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n"
                          "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
                          "    <method name=\"Ping\"/>\n"
                          "    <method name=\"GetMachineId\">\n"
                          "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n");
    for (const QString& child : children)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(Escape(child));
    xml += QStringLiteral("</node>\n");
    return xml;
}

QVariant ObjectRef(const QString& service, const QString& path) {
    QDBusArgument argument;
    argument.beginStructure();
    argument << service << QDBusObjectPath(path.isEmpty() ? QStringLiteral("/") : path);
    argument.endStructure();
    return QVariant::fromValue(argument);
}

bool ReadObjectRef(const QVariant& value, QString& service, QString& path) {
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return false;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(so)"))
        return false;
    QDBusObjectPath objectPath;
    argument.beginStructure();
    argument >> service >> objectPath;
    argument.endStructure();
    path = objectPath.path();
    return true;
}

} // namespace zem::dbus
