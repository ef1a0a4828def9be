/*
 * Describes the family's served D-Bus interfaces and their wire conventions. The core type
 * library's interfaces plus two developer interfaces are gathered once into ServedInterfaces.
 * InterfacesXml turns such a list into introspection XML, and the remaining functions map error
 * replies to kiv::Status and pack or unpack object references as a (so) structure. The static
 * tables are built on first use and the pointers handed out point into them, so they stay valid
 * while the program runs.
 */
#include "unDBusProtocol.h"

#include "unDBusLink.h"
#include "zemCoreService.h"

#include <QDBusArgument>
#include <QMetaType>

namespace zem::dbus {

namespace {

const std::vector<kiv::TInterfaceInfo>& CoreInterfaces() {
    // Built once; InterfaceByBusName and ServedInterfaces hand out addresses of its elements.
    static const std::vector<kiv::TInterfaceInfo> infos = CoreTypeLibInterfaces();
    return infos;
}

QString Escape(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace

const kiv::TInterfaceInfo* InterfaceByBusName(const QString& name) {
    const std::string wanted = FromQ(name);
    // A linear search; the first interface with that bus name wins, and null comes back when none
    // matches.
    for (const kiv::TInterfaceInfo& info : CoreInterfaces())
        if (info.DBusName == wanted)
            return &info;
    return nullptr;
}

const kiv::TInterfaceInfo& DeveloperClassInterface() {
    static const kiv::TInterfaceInfo info{"ZemDeveloper",
                                          IBusClass::IID,
                                          DeveloperInterface,
                                          {{"CreateObject", "", "o", false, {"path"}}},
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
    // The order is the core interfaces, then the developer class, then the developer object, and
    // InterfacesXml keeps it.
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

// Example: "sa{sv}(ii)i" gives "s", "a{sv}", "(ii)", "i". The leading a's are taken with the type
// that follows, and a bracket runs until its depth returns to zero. An unbalanced bracket or a
// trailing "aa" runs to the end of the string and becomes one last piece.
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

std::string PropertyName(const kiv::TMethodInfo& method) {
    // "GetName" with no inputs and output "s" gives "Name". "Get" alone, a signal, any input, or
    // an output such as "ss" of two types gives the empty string, meaning not a property.
    if (method.IsSignal || !method.InSignature.empty() || method.Name.size() <= 3 ||
        method.Name.compare(0, 3, "Get") != 0 ||
        SplitSignature(ToQ(method.OutSignature)).size() != 1)
        return {};
    return method.Name.substr(3);
}

QString InterfacesXml(const std::vector<const kiv::TInterfaceInfo*>& interfaces) {
    QString xml;
    for (const kiv::TInterfaceInfo* info : interfaces) {
        xml += QStringLiteral("  <interface name=\"%1\">\n").arg(Escape(ToQ(info->DBusName)));
        for (const kiv::TMethodInfo& method : info->Methods) {
            const QString tag =
                method.IsSignal ? QStringLiteral("signal") : QStringLiteral("method");
            xml += QStringLiteral("    <%1 name=\"%2\">\n").arg(tag, Escape(ToQ(method.Name)));
            // One index serves both loops, so ArgNames lists the inputs first, then the outputs; a
            // missing name leaves the arg unnamed.
            std::size_t index = 0;
            auto arg = [&](const QString& type, const char* direction) {
                const std::string& name =
                    index < method.ArgNames.size() ? method.ArgNames[index] : std::string();
                ++index;
                QString line = QStringLiteral("      <arg");
                if (!name.empty())
                    line += QStringLiteral(" name=\"%1\"").arg(Escape(ToQ(name)));
                line += QStringLiteral(" type=\"%1\"").arg(Escape(type));
                if (direction)
                    line += QStringLiteral(" direction=\"%1\"").arg(QLatin1String(direction));
                xml += line + QStringLiteral("/>\n");
            };
            for (const QString& type : SplitSignature(ToQ(method.InSignature)))
                arg(type, method.IsSignal ? nullptr : "in");
            for (const QString& type : SplitSignature(ToQ(method.OutSignature)))
                arg(type, "out");
            xml += QStringLiteral("    </%1>\n").arg(tag);
        }
        // Properties come after all methods, and each Get method also stays listed as a method.
        for (const kiv::TMethodInfo& method : info->Methods) {
            const std::string property = PropertyName(method);
            if (!property.empty())
                xml += QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"read\"/>\n")
                           .arg(Escape(ToQ(property)), Escape(ToQ(method.OutSignature)));
        }
        xml += QStringLiteral("  </interface>\n");
    }
    return xml;
}

bool IsFamilyErrorName(const std::string& name) {
    // Example: "org.zem.Tasks.Error.Busy" passes; a name over 255 characters, a name outside
    // org.zem., a name without an .Error. element, a name ending in a dot, or ErrorFailed itself
    // does not.
    if (name.size() > 255 || name.rfind("org.zem.", 0) != 0 ||
        name.find(".Error.") == std::string::npos || name == ErrorFailed || name.back() == '.')
        return false;
    // An error name's elements: letters, digits and "_", none empty, none
    // starting with a digit.
    bool elementStart = true;
    for (const char c : name) {
        if (c == '.') {
            if (elementStart)
                return false;
            elementStart = true;
            continue;
        }
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        // A digit passes only after the first character of an element, so "Error.1x" fails.
        if (!letter && !(digit && !elementStart))
            return false;
        elementStart = false;
    }
    return true;
}

kiv::Status ReplyFailure(const QDBusMessage& reply) {
    const std::string name = FromQ(reply.errorName());
    const std::string text = FromQ(reply.errorMessage());
    // Family errors keep their name in the status; ErrorFailed gives the bare text, and any other
    // error puts its name before the text.
    if (IsFamilyErrorName(name))
        return kiv::Status::Fail(text, kiv::E_Fail, name);
    if (name == ErrorFailed)
        return kiv::Status::Fail(text, kiv::E_Fail);
    return kiv::Status::Fail(name + ": " + text, kiv::E_Fail);
}

QVariant ObjectRef(const QString& service, const QString& path) {
    QDBusArgument argument;
    argument.beginStructure();
    // An empty path goes out as "/", since an object path cannot be empty.
    argument << service << QDBusObjectPath(path.isEmpty() ? QStringLiteral("/") : path);
    argument.endStructure();
    return QVariant::fromValue(argument);
}

bool ReadObjectRef(const QVariant& value, QString& service, QString& path) {
    // Only a QDBusArgument whose signature is exactly (so) is read; anything else gives false and
    // leaves service and path untouched.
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
