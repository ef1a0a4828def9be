/*
 * Builds the one table that binds each described bus method to its handler row, and serves bus
 * calls on nodes through that table. The table is made once, by matching every row against the
 * interface descriptions by IID and method name and then comparing their signatures; each mismatch
 * goes into Problems() instead of the table. A TBusObject dispatches each incoming method call in
 * a fixed order: size limit, introspection left to Qt, org.freedesktop.DBus.Properties, interface,
 * method, signature, the optional prepare step, then the row on the object that the target gives.
 * Every exception a row raises is turned into an error reply in handleMessage.
 */
#include "unDBusMethods.h"

#include "unDBusLimits.h"
#include "unDBusLink.h"
#include "unKivAssert.h"

#include <cassert>

namespace zem::dbus {

namespace {

// Names a method in problem texts: the interface's Name, a dot, the method, then the bus interface
// name in parentheses.
std::string MethodName(const kiv::TInterfaceInfo& interface, const std::string& method) {
    return interface.Name + "." + method + " (" + interface.DBusName + ")";
}

// One row per described method, in the descriptions' order.
std::vector<TMethodRow> ServedRows() {
    // A row is matched by its IID and bus name, not by its C++ member, so the Release row can bind
    // ReleaseBy under the described name "Release".
    return {
        // org.zem.Object
        ZEM_BUS_METHOD(IZemObject, GetIdentifier),
        ZEM_BUS_METHOD(IZemObject, GetName),
        ZEM_BUS_METHOD(IZemObject, GetText1),
        ZEM_BUS_METHOD(IZemObject, GetText2),
        ZEM_BUS_METHOD(IZemObject, GetText3),
        ZEM_BUS_METHOD(IZemObject, GetText4),
        ZEM_BUS_METHOD(IZemObject, GetText5),
        ZEM_BUS_METHOD(IZemObject, GetNumber1),
        ZEM_BUS_METHOD(IZemObject, GetNumber2),
        ZEM_BUS_METHOD(IZemObject, GetNumber3),
        ZEM_BUS_METHOD(IZemObject, GetNumber4),
        ZEM_BUS_METHOD(IZemObject, GetReal1),
        ZEM_BUS_METHOD(IZemObject, GetReal2),
        ZEM_BUS_METHOD(IZemObject, GetLink),
        // org.zem.Module
        ZEM_BUS_METHOD(IZemModule, ModuleFlag1),
        ZEM_BUS_METHOD(IZemModule, ModuleAction1),
        ZEM_BUS_METHOD(IZemModule, ModuleFlag2),
        ZEM_BUS_METHOD(IZemModule, ModuleAction2),
        ZEM_BUS_METHOD(IZemModule, ModuleNumber),
        ZEM_BUS_METHOD(IZemModule, GetMessages),
        // org.zem.Messages
        ZEM_BUS_METHOD(IZemMessages, Add),
        ZEM_BUS_METHOD(IZemMessages, Next),
        ZEM_BUS_METHOD(IZemMessages, GetCapacity),
        // org.zem.Core
        ZEM_BUS_METHOD(IZemCore, GetModules),
        ZEM_BUS_METHOD(IZemCore, LinkInner),
        // org.zem.ModuleList
        ZEM_BUS_METHOD(IZemModuleList, GetCount),
        ZEM_BUS_METHOD(IZemModuleList, GetItem),
        ZEM_BUS_METHOD(IZemModuleList, AddModule),
        ZEM_BUS_METHOD(IZemModuleList, RemoveModule),
        // org.zem.Tasks
        ZEM_BUS_METHOD(IZemTasks, Add),
        ZEM_BUS_METHOD(IZemTasks, GetCount),
        ZEM_BUS_METHOD(IZemTasks, GetItems),
        ZEM_BUS_METHOD(IZemTasks, Take),
        ZEM_BUS_METHOD(IZemTasks, Finish),
        ZEM_BUS_METHOD(IZemTasks, Remove),
        // org.zem.Developer, on the class object and on a created object
        ZEM_BUS_METHOD(IBusClass, CreateObject),
        Method<&IBusCreated::ReleaseBy>("Release"),
    };
}

} // namespace

// TMethodTable -------------------------------------------------------------------

TMethodTable::TMethodTable(std::vector<const kiv::TInterfaceInfo*> interfaces,
                           std::vector<TMethodRow> rows) {
    // Marks each row that matched a described method, so that rows left over can be reported once
    // every description has been walked.
    std::vector<bool> used(rows.size(), false);
    for (const kiv::TInterfaceInfo* info : interfaces) {
        // Taken from the last accepted row of this interface; if no row passes, it stays null and
        // the interface is left out of interfaces_, so InterfacesOf never reports it.
        bool (*supports)(kiv::IInterface&) = nullptr;
        for (const kiv::TMethodInfo& method : info->Methods) {
            // Signals are sent rather than served, so they need no row.
            if (method.IsSignal)
                continue;
            const std::string name = MethodName(*info, method.Name);
            const TMethodRow* row = nullptr;
            int count = 0;
            // Every row is scanned rather than stopping at the first, so duplicates can be
            // counted. Each matching row is marked used, even one that is then rejected, so a
            // duplicate is reported only as "more than one handler".
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].IID != info->IID || rows[i].Name != method.Name)
                    continue;
                row = &rows[i];
                used[i] = true;
                ++count;
            }
            if (count == 0) {
                problems_.push_back(name + " is described but has no handler");
                continue;
            }
            if (count > 1) {
                problems_.push_back(name + " has more than one handler");
                continue;
            }
            // Signatures are compared as exact strings. A row taking "" -> "s" does not answer a
            // description of "i" -> "s", and the method is left out.
            if (row->InSignature != method.InSignature ||
                row->OutSignature != method.OutSignature) {
                problems_.push_back(name + " is described as \"" + method.InSignature + "\" -> \"" +
                                    method.OutSignature + "\" but its handler takes \"" +
                                    row->InSignature + "\" -> \"" + row->OutSignature + "\"");
                continue;
            }
            // The key is the pair of bus names, so two descriptions under one bus name with the
            // same method name collide; the second is reported and its entry dropped. The entry
            // points into info->Methods, which is why the descriptions must outlive the table.
            const auto [at, added] = entries_.try_emplace(
                std::pair(ToQ(info->DBusName), ToQ(method.Name)),
                TMethodEntry{info, &method, ToQ(method.InSignature), row->Handler});
            if (!added)
                problems_.push_back(name + " is described twice");
            // This is reached only by a row whose signatures matched, including one whose entry
            // was a duplicate.
            supports = row->Supports;
        }
        if (supports)
            interfaces_.push_back(Served{info, supports});
    }
    // A row that no description claimed is reported by its bus name.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!used[i])
            problems_.push_back("The handler of " + rows[i].Name + " answers no described method");
}

// The pointer stays valid for the table's life, because map nodes never move and the table is not
// changed after it is built.
const TMethodEntry* TMethodTable::Find(const QString& interface, const QString& method) const {
    auto it = entries_.find(std::pair(interface, method));
    return it == entries_.end() ? nullptr : &it->second;
}

// Walks the interfaces in the order the descriptions were given, asking each row's Supports
// function about the object.
std::vector<const kiv::TInterfaceInfo*> TMethodTable::InterfacesOf(kiv::IInterface& object) const {
    std::vector<const kiv::TInterfaceInfo*> infos;
    for (const Served& served : interfaces_)
        if (served.Supports(object))
            infos.push_back(served.Interface);
    return infos;
}

// Built on first use and kept for the process; initialising a function-local static happens once
// even when threads race to it.
const TMethodTable& ServedMethods() {
    static const TMethodTable table(ServedInterfaces(), ServedRows());
    // A mismatch is a bug of the rows or of the descriptions; the tests walk
    // every described method as well.
    assert(table.Problems().empty() && "the served methods do not match their descriptions");
    return table;
}

// TBusObject -------------------------------------------------------------------

namespace {

constexpr QLatin1String PropertiesInterface("org.freedesktop.DBus.Properties");

// Answers the call with a named error and a readable text.
QDBusMessage ErrorReply(const QDBusMessage& message, const char* name, const QString& text) {
    return message.createErrorReply(QString::fromLatin1(name), text);
}

} // namespace

// busNames_ is filled in the same order as interfaces_, so index i names interfaces_[i]; Find and
// Properties rely on this.
TBusObject::TBusObject(std::vector<const kiv::TInterfaceInfo*> interfaces, TTarget target,
                       IBusReferences& references, TPrepare prepare)
    : interfaces_(std::move(interfaces)), target_(std::move(target)), references_(references),
      prepare_(std::move(prepare)) {
    for (const kiv::TInterfaceInfo* info : interfaces_)
        busNames_ << ToQ(info->DBusName);
}

// The path is ignored: the XML depends only on the node's interfaces.
QString TBusObject::introspect(const QString&) const {
    return InterfacesXml(interfaces_);
}

// An empty interface name matches all of the node's interfaces, and the first that has the member
// wins. On a node with org.zem.Object then org.zem.Module, an unqualified GetMessages is found on
// the second.
const TMethodEntry* TBusObject::Find(const QString& interface, const QString& member,
                                     bool& interfaceKnown) const {
    const TMethodTable& methods = ServedMethods();
    interfaceKnown = interface.isEmpty();
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        const QString& name = busNames_[static_cast<qsizetype>(i)];
        if (!interface.isEmpty() && name != interface)
            continue;
        interfaceKnown = true;
        // Two descriptions may share a bus name (org.zem.Developer on the class
        // and on its objects): the method must be this node's.
        const TMethodEntry* entry = methods.Find(name, member);
        if (entry && entry->Interface == interfaces_[i])
            return entry;
    }
    return nullptr;
}

// Target is asked per interface description, so one node can route different interfaces to
// different objects.
QVariantList TBusObject::Run(const TMethodEntry& entry, const QDBusMessage& message) {
    const kiv::Ptr<kiv::IInterface> target = target_(*entry.Interface);
    if (!target)
        throw TBusCallError("No object at " + FromQ(message.path()),
                            QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
    // Under Properties the message is the Get or GetAll call. This still works because property
    // getters take no bus arguments, and a TCaller argument reads only the sender.
    return entry.Handler(*target, TBusCall{message, references_});
}

// Only Get "ss", GetAll "s" and Set "ssv" are accepted; any other member or signature gets
// UnknownMethod before the arguments are read.
QDBusMessage TBusObject::Properties(const QDBusMessage& message) {
    const QString member = message.member();
    const QVariantList args = message.arguments();
    const bool set = member == QLatin1String("Set") && message.signature() == QLatin1String("ssv");
    const bool get = member == QLatin1String("Get") && message.signature() == QLatin1String("ss");
    const bool getAll =
        member == QLatin1String("GetAll") && message.signature() == QLatin1String("s");
    if (!set && !get && !getAll)
        return ErrorReply(message, "org.freedesktop.DBus.Error.UnknownMethod",
                          QStringLiteral("No method %1 with arguments \"%2\" in %3")
                              .arg(member, message.signature(), PropertiesInterface));

    const QString interface = args.value(0).toString();
    const bool one = get || set; // a single property, named by the second argument
    const std::string wanted = one ? FromQ(args.value(1).toString()) : std::string();
    QVariantMap all;
    bool interfaceKnown = interface.isEmpty();
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        if (!interface.isEmpty() && busNames_[static_cast<qsizetype>(i)] != interface)
            continue;
        interfaceKnown = true;
        for (const kiv::TMethodInfo& method : interfaces_[i]->Methods) {
            // An empty name means the method is not exposed as a property.
            const std::string property = PropertyName(method);
            if (property.empty() || (one && property != wanted))
                continue;
            const TMethodEntry* entry =
                ServedMethods().Find(busNames_[static_cast<qsizetype>(i)], ToQ(method.Name));
            // This skips a method found under a shared bus name that belongs to the other
            // description.
            if (!entry || entry->Interface != interfaces_[i])
                continue;
            // Set answers PropertyReadOnly as soon as the named property exists. A name that does
            // not exist falls through to UnknownProperty below.
            if (set)
                return ErrorReply(message, "org.freedesktop.DBus.Error.PropertyReadOnly",
                                  QStringLiteral("The property %1 of %2 is read-only")
                                      .arg(args.value(1).toString(), message.path()));
            // The value is wrapped in QDBusVariant to form the "v" reply. A getter that raises
            // here propagates to handleMessage, which turns it into an error reply.
            if (get)
                return message.createReply(
                    QVariant::fromValue(QDBusVariant(Run(*entry, message).value(0))));
            try {
                all.insert(ToQ(property), Run(*entry, message).value(0));
            } catch (const std::exception&) {
                // A value that cannot be read is left out; the others still show.
            }
        }
    }
    // With an empty interface name this is always true, so GetAll with "" gathers the properties
    // of every interface of the node.
    if (!interfaceKnown)
        return ErrorReply(message, "org.freedesktop.DBus.Error.UnknownInterface",
                          QStringLiteral("No interface %1 at %2").arg(interface, message.path()));
    // Get or Set reaches this point only when no interface in scope has a property of that name.
    if (one)
        return ErrorReply(
            message, "org.freedesktop.DBus.Error.UnknownProperty",
            QStringLiteral("No property %1 at %2").arg(args.value(1).toString(), message.path()));
    return message.createReply(QVariant::fromValue(all));
}

// Returns true when the call is taken, whether it was answered, rejected or deferred; false hands
// the message back to Qt.
bool TBusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    // Signals and replies are not ours, so Qt is left to deal with them.
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Before anything else looks at it: a huge call costs only its reading.
    if (ArgumentsExceed(message, MaxCallBytes)) {
        // A call that wants no reply is still consumed, just without an answer.
        if (message.isReplyRequired())
            connection.send(ErrorReply(message, ErrorLimitsExceeded, CallTooLargeText()));
        return true;
    }
    const QString interfaceName = message.interface();
    const QString member = message.member();
    // Qt answers introspection itself, with the interfaces from introspect()
    // and the child nodes it knows of.
    if (interfaceName == QLatin1String("org.freedesktop.DBus.Introspectable") ||
        (interfaceName.isEmpty() && member == QLatin1String("Introspect")))
        return false;
    // A call flagged as needing no reply counts as handled without sending anything; otherwise the
    // result is whether the send succeeded.
    auto reply = [&](const QDBusMessage& answer) {
        if (!message.isReplyRequired())
            return true;
        return connection.send(answer);
    };

    try {
        if (interfaceName == PropertiesInterface)
            return reply(Properties(message));

        // The checks run in order: unknown interface, then unknown method, then wrong arguments,
        // so the error is always the most specific that applies.
        bool interfaceKnown = false;
        const TMethodEntry* found = Find(interfaceName, member, interfaceKnown);
        if (!interfaceKnown)
            return reply(ErrorReply(
                message, "org.freedesktop.DBus.Error.UnknownInterface",
                QStringLiteral("No interface %1 at %2").arg(interfaceName, message.path())));
        if (!found)
            return reply(
                ErrorReply(message, "org.freedesktop.DBus.Error.UnknownMethod",
                           QStringLiteral("No method %1 at %2").arg(member, message.path())));
        if (message.signature() != found->InSignature)
            return reply(ErrorReply(message, "org.freedesktop.DBus.Error.InvalidArgs",
                                    QStringLiteral("%1 takes \"%2\", not \"%3\"")
                                        .arg(member, found->InSignature, message.signature())));
        // This runs after the signature check, so a call that is taken over and served later is
        // already known to be well formed.
        if (prepare_ && !prepare_(message, connection, *this))
            return true;
        return reply(message.createReply(Run(*found, message)));
    } catch (const TBusCallError& e) {
        // An empty TBusCallError name falls back to org.zem.Error.Failed.
        return reply(
            message.createErrorReply(e.Name.isEmpty() ? QString::fromLatin1(ErrorFailed) : e.Name,
                                     QString::fromStdString(e.what())));
    } catch (const kiv::EKivError& e) {
        // A family name travels as the reply's name; any other stays in the
        // text, as a person reads it.
        if (IsFamilyErrorName(e.Name()))
            return reply(message.createErrorReply(QString::fromStdString(e.Name()),
                                                  QString::fromStdString(e.what())));
        // A name outside the family is kept in the text produced by kiv::Described, and the reply
        // carries the generic name.
        return reply(message.createErrorReply(QString::fromLatin1(ErrorFailed),
                                              QString::fromStdString(kiv::Described(e))));
    } catch (const std::exception& e) {
        return reply(message.createErrorReply(QString::fromLatin1(ErrorFailed),
                                              QString::fromStdString(e.what())));
    } catch (...) {
        // Records that an unknown exception was caught, because its details are lost in the reply.
        kiv::NoteSwallowed("TBusObject: a served call");
        return reply(message.createErrorReply(QString::fromLatin1(ErrorFailed),
                                              QStringLiteral("Unexpected error")));
    }
}

} // namespace zem::dbus
