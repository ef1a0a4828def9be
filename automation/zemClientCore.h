#pragma once

// TZemClientCore: the program's one link to the family's core service. Usual
// order: construct (which connects), Connect once more, any number of
// GetModules and GetMessages, and Shutdown at the end. Reports go to OnMessage
// (the program object's MessageW), so they land in the program's logs.
//
// The core is looked for first in the in-process class registry (a test may
// register one there) and then through the connector the owner hands in (the
// program object passes the D-Bus transport's, which looks on the session bus
// for org.zem.Core). The connector keeps this layer free of the transport.

#include "unKivObject.h"
#include "zemCoreService.h"

#include <functional>

class TZemClientCore : public TZemModule {
public:
    static constexpr const char* TextDisconnect = "Отсоединение от ядра Zem";

    // Reaches a core outside the process; raises or answers none when there is none.
    using TCoreConnector = std::function<kiv::Ptr<IZemCore>()>;

    // Raises when the type library does not describe IZemCore: the program then
    // runs without a core client.
    TZemClientCore(const kiv::Ptr<kiv::ITypeLib>& typeLib, TMessageCallback callback,
                   TCoreConnector connector = {});

    // Links to the core if not linked; true only when this call made a new link.
    // A core that cannot be reached leaves the client unlinked, silently.
    bool Connect();
    // Reports the disconnection and drops the link (also when there was none).
    void Disconnect();
    void Shutdown() override;
    // The core's module list; none when unlinked or when the core fails.
    kiv::Ptr<IZemModuleList> GetModules();
    // The inner module's message queue; none without an inner module (so always
    // none in this program). Unlike a plain module, a failure of the inner
    // module comes back as a failure status.
    kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() override;
    // Hands the report to OnMessage; -1 without one or when it raises.
    int Report(TMessageCategory category, TMessageType type, const std::string& format,
               const kiv::FormatArgs& args = {});

    bool Linked() const { return static_cast<bool>(Core); }

    kiv::Ptr<IZemCore> Core; // the core service while linked
    TMessageCallback OnMessage;
    TCoreConnector Connector; // empty: only the in-process registry is asked
};
