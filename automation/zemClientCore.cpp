/*
 * Links the program to the core service and passes the program's reports on to its callback.
 * Connect fills Core, which GetModules reads and Disconnect clears. Report never touches Core, so
 * reports go out whether or not the client is linked.
 */
#include "zemClientCore.h"

#include "unKivAssert.h"

TZemClientCore::TZemClientCore(const kiv::Ptr<kiv::ITypeLib>& typeLib, TMessageCallback callback,
                               TCoreConnector connector)
    : TZemModule(nullptr, typeLib, IZemCore::IID, false), OnMessage(std::move(callback)),
      Connector(std::move(connector)) {
    // Connect swallows any failure to reach a core, so construction succeeds and leaves the client
    // unlinked.
    Connect();
}

bool TZemClientCore::Connect() {
    if (Core)
        return false;
    try {
        kiv::Ptr<IZemCore> core;
        // The in-process registry is asked before the connector, so a core registered there is
        // used even when a connector is given.
        if (kiv::IsClassRegistered(zem::CLSID_CoZemCore))
            core = kiv::Supports<IZemCore>(kiv::CreateComObject(zem::CLSID_CoZemCore));
        else if (Connector)
            core = Connector();
        if (!core)
            return false;
        Core = core;
        return true;
    } catch (const kiv::EKivError&) {
        // No core to link (none on the bus, or its library is missing): the
        // program works alone, and the owner reports the link's state.
        return false;
    } catch (...) {
        kiv::NoteSwallowed("TZemClientCore::Connect");
        return false;
    }
}

void TZemClientCore::Disconnect() {
    Report(mcGeneral, mtInfo, TextDisconnect);
    Core.reset();
}

void TZemClientCore::Shutdown() {
    Disconnect();
    TZemModule::Shutdown();
}

kiv::Ptr<IZemModuleList> TZemClientCore::GetModules() {
    if (!Core)
        return {};
    // value_or turns a failing call into none rather than a failure status.
    return Core->GetModules().value_or({});
}

kiv::Result<kiv::Ptr<IZemMessages>> TZemClientCore::GetMessages() {
    // Unlike TZemModule::GetMessages, nothing here catches a failure from get(), so it comes back
    // through GuardedCall as a failure status.
    return GuardedCall(*this, [&] {
        kiv::Ptr<IZemMessages> result;
        if (kiv::Ptr<IZemModule> module = kiv::Supports<IZemModule>(Inner))
            result = module->GetMessages().get();
        return result;
    });
}

int TZemClientCore::Report(TMessageCategory category, TMessageType type, const std::string& format,
                           const kiv::FormatArgs& args) {
    if (!OnMessage)
        return -1;
    try {
        return OnMessage(category, type, format, args);
    } catch (...) {
        // A failing receiver must not reach the client that reports.
        kiv::NoteSwallowed("TZemClientCore::Report");
        return -1;
    }
}
