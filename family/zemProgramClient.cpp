/*
 * Links the program to the core during BeforeInitialize, once the base has set up the log, and
 * unlinks it in BeforeFinalize before the base finalises. If the client cannot be made, the
 * program runs alone.
 */
#include "zemProgramClient.h"

#include "unDBusLink.h"
#include "unKivAssert.h"

using kiv::Result;
using kiv::SafeCall;

TZemProgramClient::TZemProgramClient() : CoreConnector(&zem::dbus::ConnectCore) {
}

Result<bool> TZemProgramClient::BeforeFinalize() {
    return SafeCall([&] {
        DisconnectCore();
        return TZemProgram::BeforeFinalize().get();
    });
}

Result<bool> TZemProgramClient::BeforeInitialize() {
    return SafeCall([&] {
        const bool answer = TZemProgram::BeforeInitialize().get();
        // Runs after the base step, so the connect messages reach the log.
        ConnectCore();
        return answer;
    });
}

void TZemProgramClient::ConnectCore() {
    if (NoCoreLink)
        return;
    if (!CoreClient) {
        try {
            CoreClient = kiv::Make<TZemClientCore>(
                CoreTypeLib,
                [this](TMessageCategory category, TMessageType type, const std::string& format,
                       const kiv::FormatArgs& args) {
                    return MessageW(category, type, format, args);
                },
                CoreConnector);
        } catch (...) {
            // No client (the core's library is missing): the program works alone.
            kiv::NoteSwallowed("TZemProgramClient::ConnectCore: core client");
            CoreClient.reset();
        }
    }
    if (!CoreClient)
        return;
    try {
        // A failed Connect keeps the client, so a later ConnectCore tries again with the same
        // client.
        CoreClient->Connect();
        Message(mcGeneral, mtInfo, TextCoreConnected);
    } catch (...) {
        Message(mcGeneral, mtInfo, TextCoreNotConnected);
    }
}

void TZemProgramClient::DisconnectCore() {
    // CoreClient is already empty by the time Shutdown runs.
    kiv::Ptr<TZemClientCore> client = std::move(CoreClient);
    CoreClient.reset();
    if (client)
        client->Shutdown();
}
