/*
 * Holds the one current program object and takes it through its life. Creation reads the
 * command-line switches, the paths and the version, registers the object as current and makes the
 * lock. AfterCreate opens the configuration file, or falls back to a document in memory.
 * BeforeInitialize makes the log fan-out. Messages pass through MessageW, under the lock once it
 * exists, to DoMessage and the log. Configuration messages that come before the log are queued
 * until WriteEarlyMessages replays them. DoFinalize saves an owned configuration that has a file,
 * and Dispose or FinishProgram clears the current pointer.
 */
#include "unProgram.h"

#include "unHomeFolder.h"
#include "unKivAssert.h"
#include "unLogDocuments.h"
#include "unXml3.h"

#include <cstdio>
#include <filesystem>

using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

namespace {

// A function-local static is set up on first use, so the pointer does not depend on the order in
// which translation units are initialised; the reference lets SetProgramObject assign through it.
TProgram*& CurrentProgram() {
    static TProgram* current = nullptr;
    return current;
}

} // namespace

TProgram* ProgramObject() {
    return CurrentProgram();
}

void SetProgramObject(TProgram* program) {
    CurrentProgram() = program;
}

kiv::Ptr<kiv::ITypeLib> (*TProgram::AutomationServerTypeLib)() = nullptr;

TProgram::TProgram() = default;

// The pointer is cleared only when it names this object, so destroying an older program leaves a
// newer one registered.
TProgram::~TProgram() {
    if (ProgramObject() == this)
        SetProgramObject(nullptr);
}

Result<bool> TProgram::Probe(std::int32_t) {
    return false;
}

Status TProgram::CreateContents() {
    return SafeCall([&] {
        TKivObject::CreateContents().Check();
        ConsoleMode = kiv::FindCmdLineSwitch("CONSOLE");
        DebugMode = kiv::FindCmdLineSwitch("DEBUG");
        SilentMode = kiv::FindCmdLineSwitch("SILENT");
        // The splash defaults to shown; only the NOSPLASH switch turns it off.
        ShowSplash = !kiv::FindCmdLineSwitch("NOSPLASH");
        TeachMode = kiv::FindCmdLineSwitch("TEACH");

        ExePath = kiv::ExePath();
        // For "/opt/zem/Agent.bin", ExeName is "Agent.bin" and BaseName is "Agent"; ExeFolder
        // comes from the home folder, not from this path.
        const std::filesystem::path exe(ExePath);
        ExeName = exe.filename().string();
        ExeFolder = kiv::ProgramHomeFolder();
        BaseName = exe.stem().string();
        ProgramName = BaseName;

        Reserved = 1000;
        StartTime = kiv::Now();

        VersionInfo = kiv::ReadVersionInfo(ExePath);
        FileVersion = VersionInfo.FileVersion;

        SetProgramObject(this);
        Lock = std::make_unique<kiv::TCriticalSection>();

        // The library is fetched only when both are set; a failure leaves ServerTypeLib empty and
        // creation still succeeds.
        if (IsAutomationServer && AutomationServerTypeLib) {
            try {
                ServerTypeLib = AutomationServerTypeLib();
            } catch (...) {
                // Without its library the program serves no class; no log exists yet.
                kiv::NoteSwallowed("TProgram::CreateContents: server type library");
                ServerTypeLib.reset();
            }
        }
    });
}

Status TProgram::AfterCreate() {
    return SafeCall([&] {
        TKivObject::AfterCreate().Check();
        // A document set earlier by a descendant is kept, and OwnsConfig is not set here for it.
        if (ConfigDocument)
            return;
        if (ConfigFileName.empty())
            ConfigFileName = ExeFolder + BaseName + "." + "config";
        // Messages from opening go to ConfigMessage, which queues them while LogDocuments is still
        // empty, as it is until BeforeInitialize.
        TKivXmlDocument opener(ConfigFileName, "Config",
                               [this](int category, int type, const std::string& text) {
                                   return ConfigMessage(category, type, text);
                               });
        try {
            opener.Open();
            ConfigDocument = opener.Document;
            Configs = ConfigDocument->DocumentElement();
            OwnsConfig = true;
            // Problem is a note from an open that succeeded; the document is used anyway.
            if (!opener.Problem.empty())
                NoticeUser(opener.Problem);
            return;
        } catch (const std::exception& e) {
            ConfigProblem = e.what();
        }
        // The program still starts: its settings live in memory for this run,
        // and nothing is saved over a file it could not use.
        ConfigDocument.reset();
        Configs.reset();
        const std::string text = kiv::Format(TextConfigInMemory, {ConfigFileName, ConfigProblem});
        (void)ConfigMessage(kiv::CategoryCode(mcGeneral), kiv::TypeCode(mtError), text);
        NoticeUser(text);
        try {
            // The memory document is opened with an empty file name, and DoFinalize skips saving
            // when the name is empty.
            TKivXmlDocument memory("", "Config");
            memory.Open();
            ConfigDocument = memory.Document;
            Configs = ConfigDocument->DocumentElement();
            OwnsConfig = true;
        } catch (...) {
            // Without even that, everything that needs it reports the missing configuration.
            kiv::NoteSwallowed("TProgram::AfterCreate: configuration in memory");
            ConfigDocument.reset();
            Configs.reset();
        }
    });
}

Status TProgram::DestroyContents() {
    return SafeCall([&] {
        Lock.reset();
        TKivObject::DestroyContents().Check();
    });
}

Result<bool> TProgram::DoFinalize() {
    return SafeCall([&] {
        if (OwnsConfig && ConfigDocument) {
            // A document in memory has no file to go to.
            const std::string fileName = ConfigDocument->FileName();
            Status saved = SafeCall([&] {
                if (!fileName.empty())
                    ConfigDocument->SaveToFile(fileName);
            });
            ConfigDocument.reset();
            Configs.reset();
            if (saved.failed()) {
                const std::string text = kiv::Format(TextConfigNotSaved, {saved.message()});
                NoticeUser(text);
                throw kiv::EKivError(text);
            }
        }
        // The base finalisation runs only when saving succeeded or there was nothing to save; a
        // throw skips it.
        return TKivObject::DoFinalize().get();
    });
}

Result<bool> TProgram::BeforeInitialize() {
    return SafeCall([&] {
        const bool answer = TKivObject::BeforeInitialize().get();
        // A fan-out already set by a descendant is kept.
        if (!LogDocuments) {
            try {
                LogDocuments = kiv::Ptr<ILogDocuments>(kiv::Make<TLogDocuments>());
            } catch (...) {
                // Without the fan-out there is no log to say so; the program runs on.
                kiv::NoteSwallowed("TProgram::BeforeInitialize: log fan-out");
                LogDocuments.reset();
            }
        }
        return answer;
    });
}

Result<bool> TProgram::Initialize() {
    // With no LogDocuments yet, DoMessage answers -1 and this line is dropped.
    Message(mcGeneral, mtInfo, TextInitializing);
    Result<bool> answer = TKivObject::Initialize();
    Message(mcGeneral, mtInfo, TextInitialized);
    return answer;
}

bool TProgram::Message(TMessageCategory category, TMessageType type, const std::string& format,
                       const kiv::FormatArgs& args) {
    // DoMessage answers -1 when there is no log, so false means the message went nowhere.
    return MessageW(category, type, format, args) >= 0;
}

void TProgram::Dispose() {
    // DestroyContents releases Lock, so any message after this goes to DoMessage unlocked.
    DestroyContents().Check();
    if (ProgramObject() == this)
        SetProgramObject(nullptr);
}

int TProgram::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                       const kiv::FormatArgs& args) {
    if (!Lock)
        return DoMessage(category, type, format, args);
    std::lock_guard guard(*Lock);
    return DoMessage(category, type, format, args);
}

bool TProgram::ProgramReady() {
    return true;
}

void TProgram::Idle() {
}

int TProgram::DoMessage(TMessageCategory category, TMessageType type, const std::string& format,
                        const kiv::FormatArgs& args) {
    if (!LogDocuments)
        return -1;
    const std::string text = kiv::Format(format, args);
    return LogDocuments->PutMessage(kiv::CategoryCode(category), kiv::TypeCode(type), text).get();
}

int TProgram::ConfigMessage(int categoryCode, int typeCode, const std::string& text) {
    if (LogDocuments)
        return LogDocuments->PutMessage(categoryCode, typeCode, text).value_or(-1);
    // The queue holds at most 200 entries (MaxEarlyMessages); from the 201st on, each is dropped
    // and -1 is answered.
    if (earlyMessages_.size() >= MaxEarlyMessages)
        return -1;
    earlyMessages_.push_back({categoryCode, typeCode, text});
    return 1;
}

void TProgram::WriteEarlyMessages() {
    // The vector is moved out and then cleared, so each queued message is replayed at most once;
    // without a log they are discarded.
    std::vector<TEarlyMessage> messages = std::move(earlyMessages_);
    earlyMessages_.clear();
    if (!LogDocuments)
        return;
    for (const TEarlyMessage& message : messages)
        (void)LogDocuments->PutMessage(message.Category, message.Type, message.Text);
}

void TProgram::NoticeUser(const std::string& text) {
    // Standard error is written first, so the notice stands even when OnUserNotice throws.
    std::fprintf(stderr, "%s: %s\n", ProgramName.c_str(), text.c_str());
    std::fflush(stderr);
    if (!OnUserNotice)
        return;
    try {
        OnUserNotice(text);
    } catch (...) {
        // Standard error has the notice already; the failure to show it goes beside it.
        kiv::NoteSwallowed("TProgram::NoticeUser");
    }
}

Result<bool> TProgram::CanFinish() {
    return true;
}

void TProgram::FinishProgram() {
    // The pointer is cleared before finalising, so ProgramObject is null during Finalize and
    // Dispose, and a second call returns at once.
    TProgram* program = ProgramObject();
    SetProgramObject(nullptr);
    if (!program)
        return;
    program->Finalize().get();
    program->Dispose();
}
