#pragma once

// TProgram: the root object of a running program of the family, one per
// process. It knows where the program lives, what it is called and which
// version it is, reads the command-line flags, owns the configuration document
// and the log fan-out, and serialises the messages that pass through it.
//
// Usual order, driven by the main window: Make<T>() (flags, paths, version,
// ProgramObject, lock; then the configuration document opened or created),
// Initialize (log fan-out, opening lines), working life, Stop, Finalize
// (configuration saved), Dispose (lock released, ProgramObject cleared).

#include "unKivGlobals.h"
#include "unKivObject.h"
#include "unLogInterfaces.h"
#include "unTypeLib.h"
#include "unDateTime.h"

#include <memory>
#include <mutex>
#include <string>

class TProgram : public TKivObject {
public:
    static constexpr const char* TextInitializing = "Инициализация программы";
    static constexpr const char* TextInitialized = "Программа инициализирована";

    kiv::Result<bool> Probe(std::int32_t value) override;
    kiv::Status CreateContents() override;
    kiv::Status AfterCreate() override;
    kiv::Status DestroyContents() override;
    kiv::Result<bool> DoFinalize() override;
    kiv::Result<bool> BeforeInitialize() override;
    kiv::Result<bool> Initialize() override;
    bool Message(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;
    void Dispose() override;
    int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;

    // Appended operations.
    virtual bool ProgramReady();
    virtual void Idle();
    virtual int DoMessage(TMessageCategory category, TMessageType type, const std::string& format,
                          const kiv::FormatArgs& args);
    virtual kiv::Result<bool> CanFinish();
    virtual void FinishProgram();

    // Fields, in the family's order.
    std::unique_ptr<kiv::TCriticalSection> Lock; // serialises MessageW; released by DestroyContents
    std::string ExePath;    // full path of the program file
    std::string ExeName;    // file name of the program file, with extension
    std::string ExeFolder;  // the program's home folder, ending with "/"
    kiv::TFileVersionInfo VersionInfo;
    std::string BaseName;   // file name without extension; names the configuration and log files
    std::string ProgramName;
    std::string FileVersion;
    std::int32_t Reserved = 0; // set to 1000 at creation; nothing reads it
    bool ConsoleMode = false;
    bool DebugMode = false;
    bool SilentMode = false;
    bool ShowSplash = true;
    bool TeachMode = false;
    kiv::Ptr<IXMLDocument> ConfigDocument; // empty until AfterCreate
    std::string ConfigFileName;            // a descendant may set it before AfterCreate
    bool OwnsConfig = false;               // saved at DoFinalize when true
    kiv::TDateTime StartTime = 0;
    bool IsAutomationServer = false;
    bool SkipCoreStart = false;
    kiv::Ptr<ILogDocuments> LogDocuments;  // every message of the program goes there
    kiv::Ptr<kiv::ITypeLib> CoreTypeLib;
    kiv::Ptr<kiv::ITypeLib> ServerTypeLib;
    kiv::Ptr<kiv::ITypeLib> CoreTypeLibCopy;

    // The server type library that creation fetches when IsAutomationServer is
    // set; the automation layer installs it (empty when there is none).
    static kiv::Ptr<kiv::ITypeLib> (*AutomationServerTypeLib)();

    TProgram();

protected:
    ~TProgram() override;
};

// The program object created last; not counted. Set during creation and
// cleared by Dispose.
TProgram* ProgramObject();
void SetProgramObject(TProgram* program);
