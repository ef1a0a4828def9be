#include "zemProgram.h"

#include "unKivAssert.h"
#include "unKivGlobals.h"
#include "unLogFile.h"
#include "unXml3.h"
#include "zemCoreService.h"
#include "zemDeveloper.h"

#include <filesystem>

using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

TZemProgram::TZemProgram() = default;

TZemProgram::~TZemProgram() = default;

std::string TZemProgram::ConfigsPath() const {
    return ExeFolder + ConfigsFolder + "/";
}

std::string TZemProgram::LogsPath() const {
    return ExeFolder + LogsFolder + "/";
}

Status TZemProgram::AfterCreate() {
    return SafeCall([&] {
        if (ConfigFileName.empty())
            ConfigFileName = ConfigsPath() + BaseName + "." + "config";
        TProgram::AfterCreate().Check();
        // The core's library describes the bus contract, which is built into
        // the program: registering it is what installing the core did.
        auto loadCoreLibrary = [](kiv::Ptr<kiv::ITypeLib>& field) {
            if (field)
                return;
            try {
                zem::RegisterCoreTypeLib();
                field = kiv::LoadRegTypeLib(zem::LIBID_Zem_Core, zem::CoreTypeLibMajor,
                                            zem::CoreTypeLibMinor);
            } catch (...) {
                // No log exists yet; without the library there is no core client.
                kiv::NoteSwallowed("TZemProgram::AfterCreate: core type library");
                field.reset();
            }
        };
        loadCoreLibrary(CoreTypeLibCopy);
        loadCoreLibrary(CoreTypeLib);
        if (!Messages) {
            try {
                Messages =
                    kiv::Make<TZemMessages>(CoreTypeLib, IZemMessages::IID, MessagesCapacity);
            } catch (...) {
                // The program runs without a queue; the design reports nothing here.
                kiv::NoteSwallowed("TZemProgram::AfterCreate: message queue");
                Messages.reset();
            }
        }
    });
}

Status TZemProgram::DestroyContents() {
    return SafeCall([&] {
        Messages.reset();
        TProgram::DestroyContents().Check();
    });
}

Result<bool> TZemProgram::BeforeInitialize() {
    return SafeCall([&] {
        const bool answer = TProgram::BeforeInitialize().get();
        if (LogFileName.empty())
            LogFileName = LogsPath() + BaseName + "." + "log";
        if (LogDocuments)
            LogDocuments->AddDocument(kiv::Make<TLogFileText>(LogFileName)).status().Check();
        MessageW(mcGeneral, mtInfo, TextSeparator);
        MessageW(mcGeneral, mtInfo, TextInitializing);
        // What the configuration said before there was a log goes there now.
        WriteEarlyMessages();
        return answer;
    });
}

Result<bool> TZemProgram::DoStart() {
    return SafeCall([&] {
        Message(mcGeneral, mtInfo, TextConnectingCore);
        if (SkipCoreStart)
            return false;
        return TProgram::DoStart().get();
    });
}

kiv::Ptr<IXMLDocument> TZemProgram::GetFamilyConfig() {
    if (!FamilyConfig) {
        try {
            const std::string family = ConfigsPath() + FamilyConfigName;
            const std::string copy = ConfigsPath() + BaseName + "_" + FamilyConfigName;
            std::error_code error;
            if (std::filesystem::is_regular_file(family, error)) {
                if (!std::filesystem::exists(copy, error) && !kiv::CopyFileContents(family, copy)) {
                    // An incomplete copy would be kept for good; let a later call try again.
                    std::filesystem::remove(copy, error);
                    return {};
                }
                auto document = std::make_unique<TKivXmlDocument>(copy, "Config", TMessageSink{});
                document->Open();
                FamilyConfig = std::move(document);
            }
        } catch (...) {
            // Without the copy no family modules are listed, as without a family file.
            kiv::NoteSwallowed("TZemProgram::GetFamilyConfig");
            FamilyConfig.reset();
        }
    }
    return FamilyConfig ? FamilyConfig->Document : kiv::Ptr<IXMLDocument>();
}
