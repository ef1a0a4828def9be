#include "zemWorkbench.h"

#include "unXml3.h"
#include "zemProgramDeveloper.h"

int RunSteps(const std::vector<TZemStep>& steps, const TMessageCallback& report) {
    int failed = 0;
    for (const TZemStep& step : steps) {
        std::string error;
        try {
            if (step.Run)
                step.Run();
            continue;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown error";
        }
        ++failed;
        if (!report)
            continue;
        try {
            report(mcGeneral, mtError, TZemWorkbench::TextStepFailed, {step.Name, error});
        } catch (...) {
            // The log itself is failing: the next step still has to run.
        }
    }
    return failed;
}

TZemWorkbench::TZemWorkbench() = default;

TZemWorkbench::~TZemWorkbench() {
    if (Developer)
        Close();
}

void TZemWorkbench::Open() {
    Open(kiv::Make<TZemProgramDeveloper>());
}

void TZemWorkbench::Open(kiv::Ptr<TZemProgramDeveloper> program) {
    Developer = std::move(program);
    Developer->Initialize().get();
    // The window links once more, as the family's workbench always has.
    Developer->ConnectCore();
}

std::vector<TItem> TZemWorkbench::ListModules() {
    std::vector<TItem> items;
    if (!Developer)
        return items;
    AppendFamilyModules(items);
    AppendCoreModules(items);
    return items;
}

void TZemWorkbench::AppendFamilyModules(std::vector<TItem>& items) {
    const kiv::Ptr<IXMLDocument> family = Developer->GetFamilyConfig();
    if (!family)
        return;
    const kiv::Ptr<IXMLNode> modules =
        TKivXmlNode::FindOrAddChild(family->DocumentElement(), "Modules");
    const int count = TKivXmlNode::ReadIntegerDef(modules, "Count", 0);
    for (int i = 0; i < count; ++i) {
        const kiv::Ptr<IXMLNode> module = modules->FindElement("Module" + std::to_string(i));
        if (!module)
            continue; // a gap in the list
        items.push_back(TItem{TKivXmlNode::ReadStringDef(module, "Name", "")});
    }
}

void TZemWorkbench::AppendCoreModules(std::vector<TItem>& items) {
    if (!Developer->CoreClient)
        return;
    // A core that fails or goes away while it is asked keeps the names read so
    // far; the failure goes to the log instead of ending the listing.
    try {
        kiv::Ptr<IZemModuleList> list = Developer->CoreClient->GetModules();
        if (!list)
            return;
        const std::int32_t count = list->GetCount().get();
        for (std::int32_t i = 0; i < count; ++i) {
            kiv::Ptr<IZemObject> module = list->GetItem(i).get();
            items.push_back(TItem{module ? module->GetName().get() : std::string()});
        }
    } catch (const std::exception& e) {
        Report(mcNetwork, mtError, "%s", {std::string(e.what())});
    }
}

int TZemWorkbench::AddTask(const std::string& text) {
    Report(mcGeneral, mtInfo, TextAddingTask, {text});
    kiv::Ptr<IZemMessages> queue;
    if (Developer && Developer->CoreClient)
        queue = Developer->CoreClient->GetMessages().get();
    if (!queue) {
        Report(mcGeneral, mtError, TextTaskNotAdded);
        if (OnTaskOutcome)
            OnTaskOutcome(TextTaskNotAdded);
        return -1;
    }
    queue->Add("<task>" + text + "</task>").Check();
    Report(mcGeneral, mtInfo, TextTaskAdded);
    if (OnTaskOutcome)
        OnTaskOutcome(TextTaskAdded);
    return -1;
}

std::vector<TZemStep> TZemWorkbench::CloseSteps() {
    // The steps own the program object from here on; it goes with them.
    kiv::Ptr<TZemProgramDeveloper> program = std::move(Developer);
    Developer.reset();
    if (!program)
        return {};
    // Finalize runs Stop first, so Stop is no step of its own.
    return {
        {StepFinalize, [program] { program->Finalize().get(); }},
        {StepDispose, [program] { program->Dispose(); }},
    };
}

int TZemWorkbench::Close() {
    TMessageCallback report = OnMessage;
    if (!report && Developer) {
        // The program's own log, kept open by this reference until the end.
        report = [program = Developer](TMessageCategory category, TMessageType type,
                                       const std::string& format, const kiv::FormatArgs& args) {
            return program->MessageW(category, type, format, args);
        };
    }
    return RunSteps(CloseSteps(), report);
}

int TZemWorkbench::Report(TMessageCategory category, TMessageType type, const std::string& format,
                          const kiv::FormatArgs& args) {
    if (OnMessage)
        return OnMessage(category, type, format, args);
    if (Developer)
        return Developer->MessageW(category, type, format, args);
    return -1;
}
