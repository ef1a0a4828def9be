#pragma once

// TZemProgram: a program object of the family. It lays its files out below its
// home folder (ExeFolder): "Configs/<BaseName>.config" for its configuration,
// "Logs/<BaseName>.log" for its text log, and a private copy
// "Configs/<BaseName>_Zem.config" of the family-wide "Configs/Zem.config". It
// also keeps the core service's type library and the program's message queue.

#include "unProgram.h"
#include "zemObject.h"

#include <memory>
#include <string>

class TKivXmlDocument;
class TZemDeveloper;

class TZemProgram : public TProgram {
public:
    static constexpr const char* TextSeparator = "=";
    static constexpr const char* TextConnectingCore = "Инициализация соединения с ядром";
    static constexpr const char* ConfigsFolder = "Configs";
    static constexpr const char* LogsFolder = "Logs";
    static constexpr const char* FamilyConfigName = "Zem.config";
    static constexpr std::int32_t MessagesCapacity = 512;

    kiv::Status AfterCreate() override;
    kiv::Status DestroyContents() override;
    kiv::Result<bool> BeforeInitialize() override;
    kiv::Result<bool> DoStart() override;

    // The program's copy of the family configuration, opened on first use. The
    // copy is made once from the family file and never overwritten; without a
    // family file the answer is empty.
    virtual kiv::Ptr<IXMLDocument> GetFamilyConfig();

    std::unique_ptr<TKivXmlDocument> FamilyConfig; // owned; opened on first use
    std::string LogFileName;                       // default filled by BeforeInitialize
    kiv::Ptr<TZemMessages> Messages;               // owned; created in AfterCreate
    bool NoCoreLink = false;                       // when true, ConnectCore does nothing
    kiv::Ptr<TZemDeveloper> DeveloperModule;       // set by the developer program object

    std::string ConfigsPath() const; // ExeFolder + "Configs/"
    std::string LogsPath() const;    // ExeFolder + "Logs/"

protected:
    TZemProgram();
    ~TZemProgram() override;
};
