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

#include "unDateTime.h"
#include "unKivGlobals.h"
#include "unKivObject.h"
#include "unLogInterfaces.h"
#include "unTypeLib.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TProgram : public TKivObject {
public:
    static constexpr const char* TextInitializing = "Инициализация программы";
    static constexpr const char* TextInitialized = "Программа инициализирована";
    // The configuration file cannot be used at all: the run goes on with a
    // document in memory that is never saved.
    static constexpr const char* TextConfigInMemory =
        "The configuration \"%s\" cannot be used: %s; the settings of this run are kept in "
        "memory and not saved";
    static constexpr const char* TextConfigNotSaved = "The configuration was not saved: %s";
    // Messages of the configuration kept until there is a log to take them.
    static constexpr std::size_t MaxEarlyMessages = 200;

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

    // Writes the messages that the configuration sent before LogDocuments
    // existed to LogDocuments, once; the family's program object calls it when
    // its log file is attached.
    void WriteEarlyMessages();
    // Says a text the user must see whether or not a log is read: on standard
    // error ("<ProgramName>: text") and to OnUserNotice when set.
    void NoticeUser(const std::string& text);

    // Fields, in the family's order.
    std::unique_ptr<kiv::TCriticalSection> Lock; // serialises MessageW; released by DestroyContents
    std::string ExePath;                         // full path of the program file
    std::string ExeName;                         // file name of the program file, with extension
    std::string ExeFolder;                       // the program's home folder, ending with "/"
    kiv::TFileVersionInfo VersionInfo;
    std::string BaseName; // file name without extension; names the configuration and log files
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
    kiv::Ptr<ILogDocuments> LogDocuments; // every message of the program goes there
    kiv::Ptr<kiv::ITypeLib> CoreTypeLib;
    kiv::Ptr<kiv::ITypeLib> ServerTypeLib;
    kiv::Ptr<kiv::ITypeLib> CoreTypeLibCopy;
    // Where NoticeUser also goes (the window shows a message box); may be empty.
    std::function<void(const std::string& text)> OnUserNotice;
    // Why the configuration file is not used ("" when it is); the document
    // is then in memory only.
    std::string ConfigProblem;

    // The server type library that creation fetches when IsAutomationServer is
    // set; the automation layer installs it (empty when there is none).
    static kiv::Ptr<kiv::ITypeLib> (*AutomationServerTypeLib)();

    TProgram();

protected:
    ~TProgram() override;

private:
    struct TEarlyMessage {
        int Category;
        int Type;
        std::string Text;
    };
    // Hands a message of the configuration to LogDocuments, or keeps it.
    int ConfigMessage(int categoryCode, int typeCode, const std::string& text);
    std::vector<TEarlyMessage> earlyMessages_; // until WriteEarlyMessages
};

// The program object created last; not counted. Set during creation and
// cleared by Dispose.
TProgram* ProgramObject();
void SetProgramObject(TProgram* program);
