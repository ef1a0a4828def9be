#include "unProgram.h"

#include "unHomeFolder.h"
#include "unLogDocuments.h"
#include "unXml3.h"

#include <filesystem>

using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

namespace {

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
        ShowSplash = !kiv::FindCmdLineSwitch("NOSPLASH");
        TeachMode = kiv::FindCmdLineSwitch("TEACH");

        ExePath = kiv::ExePath();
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

        if (IsAutomationServer && AutomationServerTypeLib) {
            try {
                ServerTypeLib = AutomationServerTypeLib();
            } catch (...) {
                // Without its library the program serves no class; no log exists yet.
                ServerTypeLib.reset();
            }
        }
    });
}

Status TProgram::AfterCreate() {
    return SafeCall([&] {
        TKivObject::AfterCreate().Check();
        if (ConfigDocument)
            return;
        // A configuration that cannot be opened leaves the program without one;
        // everything that needs it then reports the missing configuration.
        try {
            if (ConfigFileName.empty())
                ConfigFileName = ExeFolder + BaseName + "." + "config";
            TKivXmlDocument opener(ConfigFileName, "Config",
                                   [this](int category, int type, const std::string& text) {
                                       return PutMessage(category, type, text);
                                   });
            opener.Open();
            kiv::Ptr<IXMLDocument> document = opener.Document;
            kiv::Ptr<IXMLNode> root = document->DocumentElement();
            ConfigDocument = document;
            OwnsConfig = true;
            Configs = root;
        } catch (...) {
            // No log exists yet; a missing configuration fails where it is used.
            ConfigDocument.reset();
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
            Status saved = SafeCall([&] { ConfigDocument->SaveToFile(ConfigDocument->FileName()); });
            ConfigDocument.reset();
            Configs.reset();
            saved.Check();
        }
        return TKivObject::DoFinalize().get();
    });
}

Result<bool> TProgram::BeforeInitialize() {
    return SafeCall([&] {
        const bool answer = TKivObject::BeforeInitialize().get();
        if (!LogDocuments) {
            try {
                LogDocuments = kiv::Ptr<ILogDocuments>(kiv::Make<TLogDocuments>());
            } catch (...) {
                // Without the fan-out there is no log to say so; the program runs on.
                LogDocuments.reset();
            }
        }
        return answer;
    });
}

Result<bool> TProgram::Initialize() {
    Message(mcGeneral, mtInfo, TextInitializing);
    Result<bool> answer = TKivObject::Initialize();
    Message(mcGeneral, mtInfo, TextInitialized);
    return answer;
}

bool TProgram::Message(TMessageCategory category, TMessageType type, const std::string& format,
                       const kiv::FormatArgs& args) {
    return MessageW(category, type, format, args) >= 0;
}

void TProgram::Dispose() {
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

void TProgram::Idle() {}

int TProgram::DoMessage(TMessageCategory category, TMessageType type, const std::string& format,
                        const kiv::FormatArgs& args) {
    if (!LogDocuments)
        return -1;
    const std::string text = kiv::Format(format, args);
    return LogDocuments->PutMessage(kiv::CategoryCode(category), kiv::TypeCode(type), text).get();
}

Result<bool> TProgram::CanFinish() {
    return true;
}

void TProgram::FinishProgram() {
    TProgram* program = ProgramObject();
    SetProgramObject(nullptr);
    if (!program)
        return;
    program->Finalize().get();
    program->Dispose();
}
