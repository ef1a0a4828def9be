#pragma once

// TZemProgramClient: a family program object with a link to the core service.
// ConnectCore runs during initialisation (after the logs are ready) and may be
// called again; DisconnectCore runs during finalisation.

#include "zemClientCore.h"
#include "zemProgram.h"

class TZemProgramClient : public TZemProgram {
public:
    static constexpr const char* TextCoreConnected = "Соединение с ядром инициализировано";
    static constexpr const char* TextCoreNotConnected = "Соединение с ядром не инициализировано";

    kiv::Result<bool> BeforeFinalize() override;
    kiv::Result<bool> BeforeInitialize() override;

    // Creates the core client when there is none and links it. The line
    // TextCoreConnected means that the client exists, not that the core was
    // reached (the client tells that).
    virtual void ConnectCore();
    // Shuts the core client down and forgets it.
    virtual void DisconnectCore();

    kiv::Ptr<TZemClientCore> CoreClient; // empty while there is no link
    // How the core client reaches a core on the bus: by default the
    // transport's ConnectCore, which waits for the bus. An owner that must not
    // wait (the workbench) hands in one that answers at once.
    TZemClientCore::TCoreConnector CoreConnector;

protected:
    TZemProgramClient();
};
