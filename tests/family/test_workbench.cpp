// The workbench's display-free work: the program object's life, the modules of
// the family file and of an in-process core, the tasks for the core, and
// shut-down as named steps. No display and no bus: the session bus address
// leads nowhere, and the core is a fake in the class registry.

#include "unCodec1251.h"
#include "unXml3.h"
#include "zemCoreService.h"
#include "zemProgramDeveloper.h"
#include "zemWorkbench.h"

#include "ScopedEnv.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// One recorded message with its format already filled in, so tests compare whole lines with ==.
struct TLine {
    TMessageCategory Category;
    TMessageType Type;
    std::string Text; // the format filled

    friend bool operator==(const TLine&, const TLine&) = default;
};

// Lets gtest print a TLine in a failure as {category, type, "text"}, with the enums as numbers.
void PrintTo(const TLine& line, std::ostream* out) {
    *out << "{" << static_cast<int>(line.Category) << ", " << static_cast<int>(line.Type) << ", \""
         << line.Text << "\"}";
}

// A core with a module list; GetItem fails from FailFrom on.
class TFakeCore : public TZemModule, public virtual IZemCore, public virtual IZemModuleList {
public:
    // Registered as a core module, it is also its own module list: GetModules answers this object,
    // and GetInterface below answers both extra interfaces.
    TFakeCore() : TZemModule(nullptr, zem::RegisterCoreTypeLib(), IZemCore::IID, false) {}

    kiv::Result<kiv::Ptr<IZemModuleList>> GetModules() override {
        return kiv::Ptr<IZemModuleList>(this);
    }
    kiv::Result<std::int32_t> GetCount() override {
        return static_cast<std::int32_t>(Modules.size());
    }
    // From FailFrom on, every index fails with the same message; the default INT32_MAX lets all
    // through. Below it, at() throws for an index past the end.
    kiv::Result<kiv::Ptr<IZemObject>> GetItem(std::int32_t index) override {
        if (index >= FailFrom)
            return kiv::Status::Fail("the core went away");
        return kiv::Ptr<IZemObject>(Modules.at(static_cast<std::size_t>(index)));
    }
    kiv::Result<bool> AddModule(const kiv::Ptr<IZemModule>& module) override {
        Modules.push_back(module);
        return true;
    }
    // Removes the first matching pointer only and answers false when none matches.
    kiv::Result<bool> RemoveModule(const kiv::Ptr<IZemModule>& module) override {
        const auto found = std::find(Modules.begin(), Modules.end(), module);
        if (found == Modules.end())
            return false;
        Modules.erase(found);
        return true;
    }

    std::vector<kiv::Ptr<IZemModule>> Modules;
    std::int32_t FailFrom = INT32_MAX;

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemCore::IID)
            return static_cast<IZemCore*>(this);
        if (iid == IZemModuleList::IID)
            return static_cast<IZemModuleList*>(this);
        return TZemModule::GetInterface(iid);
    }
};

// A bare module carrying only a name, used to fill the fake core's list.
kiv::Ptr<IZemModule> NamedModule(const std::string& name) {
    auto module =
        kiv::Make<TZemModule>(nullptr, zem::RegisterCoreTypeLib(), IZemModule::IID, false);
    module->Name = name;
    return module;
}

// An inner module of the core client that answers a queue.
class TQueueModule : public TZemModule {
public:
    // Answers the given queue from GetMessages; the task test puts one in as the core client's
    // Inner to stand for a core that takes tasks.
    explicit TQueueModule(kiv::Ptr<IZemMessages> queue)
        : TZemModule(nullptr, zem::RegisterCoreTypeLib(), IZemModule::IID, false),
          Queue(std::move(queue)) {}
    kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() override { return Queue; }
    kiv::Ptr<IZemMessages> Queue;
};

// A program object whose configuration cannot be written at finalisation.
class TUnsavableProgram : public TZemProgramDeveloper {
public:
    // Finalisation always fails, so closing can be checked to log the failure and still dispose
    // the program.
    kiv::Result<bool> DoFinalize() override { return kiv::Status::Fail("disk full"); }
};

class WorkbenchTest : public ::testing::Test {
protected:
    // The workbench is reset while the fake core is still registered; only then is the factory
    // removed, so it does not reach the next test.
    void TearDown() override {
        workbench.reset(); // closes a program object a test left open
        kiv::UnRegisterClassFactory(zem::CLSID_CoZemCore);
    }

    // A workbench whose lines are recorded.
    TZemWorkbench& Workbench() {
        // Each call replaces any earlier workbench, and the recorder is attached before a test can
        // call Open.
        workbench = std::make_unique<TZemWorkbench>();
        workbench->OnMessage = Recorder();
        return *workbench;
    }
    // A receiver that fills the format at once and answers 1.
    TMessageCallback Recorder() {
        return [this](TMessageCategory category, TMessageType type, const std::string& format,
                      const kiv::FormatArgs& args) {
            lines.push_back({category, type, kiv::Format(format, args)});
            return 1;
        };
    }
    // Makes the in-process core the one every core client finds.
    kiv::Ptr<TFakeCore> InstallCore(const std::vector<std::string>& names) {
        // The factory captures made by value, so every request gets this same object while the
        // test keeps its own pointer to inspect the list.
        auto made = kiv::Make<TFakeCore>();
        for (const std::string& name : names)
            made->Modules.push_back(NamedModule(name));
        kiv::RegisterClassFactory(zem::CLSID_CoZemCore,
                                  [made] { return kiv::Ptr<kiv::IInterface>(made); });
        return made;
    }
    // The modules text is pasted unescaped inside Modules, after a Windows-1251 declaration and a
    // CRLF.
    void WriteFamilyFile(const std::string& modules) {
        fs::create_directories(home.Path() + "/Configs");
        std::ofstream(home.Path() + "/Configs/Zem.config", std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<Config><Modules>" << modules
            << "</Modules></Config>";
    }
    std::vector<TLine> Errors() const {
        std::vector<TLine> errors;
        for (const TLine& line : lines)
            if (line.Type == mtError)
                errors.push_back(line);
        return errors;
    }

    // Members are built in declaration order, and zemHome's value uses home.Path(), so home must
    // stay above it.
    zemtest::TTempFolder home;
    zemtest::TScopedEnv zemHome{"ZEM_HOME", home.Path() + "/"};
    zemtest::TScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-test-bus"};
    std::vector<TLine> lines;
    std::unique_ptr<TZemWorkbench> workbench;
};

std::vector<TItem> Items(const std::vector<std::string>& names) {
    std::vector<TItem> items;
    for (const std::string& name : names)
        items.push_back(TItem{name});
    return items;
}

// Count says 4 but only Module0, Module2 and Module3 exist: the absent Module1 is skipped, the
// empty Module3 gives an empty name, and a second call gives the same three.
TEST_F(WorkbenchTest, FamilyModulesSkipGapsAndAreListedAfreshEachTime) {
    WriteFamilyFile("<Count>4</Count><Module0><Name>Core</Name></Module0>"
                    "<Module2><Name>\xC0\xE3\xE5\xED\xF2</Name></Module2><Module3/>");
    TZemWorkbench& bench = Workbench();
    EXPECT_EQ(bench.ListModules(), std::vector<TItem>()) << "nothing before Open";
    bench.Open();
    // Module2's name is written as raw bytes in the file's declared encoding and expected back as
    // the second item.
    const std::vector<TItem> expected = Items({"Core", "Агент", ""});
    EXPECT_EQ(bench.ListModules(), expected);
    EXPECT_EQ(bench.ListModules(), expected) << "a second listing lists each once";
    EXPECT_TRUE(Errors().empty());
}

// Family modules come first, then the core's own, then the module the program adds to the core;
// Close takes that last one back out and leaves the core's.
TEST_F(WorkbenchTest, CoreModulesFollowTheFamilysAndIncludeTheOwnModule) {
    WriteFamilyFile("<Count>1</Count><Module0><Name>Core</Name></Module0>");
    kiv::Ptr<TFakeCore> core = InstallCore({"Агент"});
    TZemWorkbench& bench = Workbench();
    bench.Open();
    EXPECT_EQ(bench.ListModules(), Items({"Core", "Агент", "Deleloper"}));
    EXPECT_TRUE(Errors().empty());

    bench.Close();
    EXPECT_FALSE(bench.Developer);
    EXPECT_EQ(core->Modules.size(), 1u) << "the own module is removed at close";
    EXPECT_EQ(bench.ListModules(), std::vector<TItem>());
}

TEST_F(WorkbenchTest, ACoreFailingMidListKeepsTheNamesReadSoFar) {
    WriteFamilyFile("<Count>1</Count><Module0><Name>Core</Name></Module0>");
    kiv::Ptr<TFakeCore> core = InstallCore({"A", "B", "C"});
    TZemWorkbench& bench = Workbench();
    bench.Open();
    // Set after Open, so only this listing meets the failure: index 2, the third core name, fails.
    core->FailFrom = 2;
    EXPECT_EQ(bench.ListModules(), Items({"Core", "A", "B"}));
    // Exactly one error, filed as network, carrying the core's message; A and B are still listed.
    EXPECT_EQ(Errors(), (std::vector<TLine>{{mcNetwork, mtError, "the core went away"}}));
}

// AddTask answers -1 in every case shown here, success included; what differs is the lines logged
// and what OnTaskOutcome receives.
TEST_F(WorkbenchTest, TasksGoToTheInnerModulesQueueOrAreReportedNotAdded) {
    TZemWorkbench& bench = Workbench();
    std::vector<std::vector<std::string>> answers; // what the Tasks page shows
    bench.OnTaskOutcome = [&](const std::vector<std::string>& answer) {
        answers.push_back(answer);
    };
    EXPECT_EQ(bench.AddTask("early"), -1) << "no program object yet";
    bench.Open();
    ASSERT_TRUE(bench.Developer->CoreClient) << "made even without a core";
    EXPECT_EQ(bench.AddTask("отчёт"), -1);
    // The answer as ever, and why on the line after it: the link to the bus
    // is still being made (this thread has not served its events).
    const std::vector<TLine> notAdded = {
        {mcGeneral, mtInfo, "Добавляем задание \"early\""},
        {mcGeneral, mtError, "Задание не добавлено"},
        {mcGeneral, mtWarning, "Причина: программа не открыта"},
        {mcGeneral, mtInfo, "Добавляем задание \"отчёт\""},
        {mcGeneral, mtError, "Задание не добавлено"},
        {mcGeneral, mtWarning, "Причина: идёт подключение к шине D-Bus"},
    };
    // Each attempt logs the task as info, then the error, then the reason as a warning;
    // OnTaskOutcome gets only the last two.
    EXPECT_EQ(lines, notAdded);
    EXPECT_EQ(answers, (std::vector<std::vector<std::string>>{
                           {"Задание не добавлено", "Причина: программа не открыта"},
                           {"Задание не добавлено", "Причина: идёт подключение к шине D-Bus"}}));

    lines.clear();
    // The program's own message queue stands in for the core's: wrapped as Inner, it lets the next
    // AddTask through.
    kiv::Ptr<IZemMessages> queue = kiv::Ptr<IZemMessages>(bench.Developer->Messages);
    bench.Developer->CoreClient->Inner = kiv::Make<TQueueModule>(queue);
    EXPECT_EQ(bench.AddTask("отчёт"), -1);
    EXPECT_EQ(lines, (std::vector<TLine>{{mcGeneral, mtInfo, "Добавляем задание \"отчёт\""},
                                         {mcGeneral, mtInfo, "Задание добавлено"}}));
    // The task text must arrive in the queue wrapped in a task element.
    EXPECT_EQ(queue->Next().get(), "<task>отчёт</task>");
    EXPECT_EQ(answers.back(), (std::vector<std::string>{"Задание добавлено"}));
}

// With a core linked but no inner module, the reason given is that the core takes no tasks, no
// longer the bus connection.
TEST_F(WorkbenchTest, ACoreThatOffersNoInnerModuleTakesNoTasksAndSaysSo) {
    InstallCore({});
    TZemWorkbench& bench = Workbench();
    bench.Open();
    ASSERT_TRUE(bench.Developer->CoreClient->Linked());
    lines.clear();
    EXPECT_EQ(bench.AddTask("отчёт"), -1);
    EXPECT_EQ(lines,
              (std::vector<TLine>{{mcGeneral, mtInfo, "Добавляем задание \"отчёт\""},
                                  {mcGeneral, mtError, "Задание не добавлено"},
                                  {mcGeneral, mtWarning, "Причина: ядро не принимает задания"}}));
}

// RunSteps is expected to run every step that has an action, catch anything thrown, log each
// failure once by step name, and answer how many failed.
TEST(WorkbenchSteps, EveryStepRunsAndEachFailureIsLoggedByName) {
    std::vector<std::string> ran;
    std::vector<std::string> logged;
    bool reportFails = false;
    TMessageCallback report = [&](TMessageCategory category, TMessageType type,
                                  const std::string& format, const kiv::FormatArgs& args) -> int {
        EXPECT_EQ(category, mcGeneral);
        EXPECT_EQ(type, mtError);
        logged.push_back(kiv::Format(format, args));
        // Used in the second round to check that a receiver that throws does not stop the steps.
        if (reportFails)
            throw kiv::EKivError("log gone");
        return 1;
    };
    const std::vector<TZemStep> steps = {
        {"a", [&] { ran.push_back("a"); }},
        {"b",
         [&] {
             ran.push_back("b");
             throw kiv::EKivError("b broke");
         }},
        {"c",
         [&] {
             ran.push_back("c");
             // Something that is not a library error is logged as Unknown error.
             throw 42;
         }},
        {"d", [&] { ran.push_back("d"); }},
        {"e", nullptr},
    };
    // Two failures, b and c; step e, with no action, is neither run nor counted.
    EXPECT_EQ(RunSteps(steps, report), 2);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(logged, (std::vector<std::string>{"Ошибка на шаге завершения \"b\": b broke",
                                                "Ошибка на шаге завершения \"c\": Unknown error"}));

    // Neither a failing log nor none stops the steps.
    ran.clear();
    reportFails = true;
    EXPECT_EQ(RunSteps(steps, report), 2);
    EXPECT_EQ(ran.size(), 4u);
    ran.clear();
    // With no receiver at all, the count and the runs stay the same.
    EXPECT_EQ(RunSteps(steps, TMessageCallback()), 2);
    EXPECT_EQ(ran.size(), 4u);
}

// A window step that throws is put ahead of the workbench's own close steps; the program object
// must still be finalised, disposed and its configuration saved.
TEST_F(WorkbenchTest, AFailingEarlierStepStillEndsTheProgramObject) {
    kiv::Ptr<TFakeCore> core = InstallCore({});
    TZemWorkbench& bench = Workbench();
    bench.Open();
    ASSERT_EQ(core->Modules.size(), 1u);
    kiv::Ptr<TZemProgramDeveloper> program = bench.Developer;

    std::vector<TZemStep> steps = {{"window", [] { throw kiv::EKivError("no placement"); }}};
    // From here only the steps and the test's own pointer hold the program object.
    for (TZemStep& step : bench.CloseSteps())
        steps.push_back(std::move(step));
    EXPECT_FALSE(bench.Developer) << "the steps own the program object";
    // Only the window step fails, so the count is 1.
    EXPECT_EQ(RunSteps(steps, Recorder()), 1);

    EXPECT_EQ(Errors(),
              (std::vector<TLine>{
                  {mcGeneral, mtError, "Ошибка на шаге завершения \"window\": no placement"}}));
    EXPECT_TRUE(core->Modules.empty()) << "finalised: the module is removed";
    EXPECT_FALSE(program->Initialized);
    EXPECT_FALSE(program->Messages) << "disposed";
    // Rereads the configuration file from disk to see that the save reached it.
    TKivXmlDocument opener(program->ConfigFileName, "Config");
    opener.Open();
    EXPECT_TRUE(opener.Document->DocumentElement()->FindElement("Tasks"))
        << "the configuration was written";
}

// A failing Finalize is logged under its step name and counted, yet the module still leaves the
// core and the program is disposed.
TEST_F(WorkbenchTest, AFailingFinalizeIsLoggedAndTheProgramStillDisposed) {
    kiv::Ptr<TFakeCore> core = InstallCore({});
    TZemWorkbench& bench = Workbench();
    kiv::Ptr<TZemProgramDeveloper> program = kiv::Make<TUnsavableProgram>();
    bench.Open(program);
    EXPECT_EQ(bench.Close(), 1);
    EXPECT_EQ(Errors(), (std::vector<TLine>{{mcGeneral, mtError,
                                             "Ошибка на шаге завершения \"Финализация "
                                             "программы\": disk full"}}));
    EXPECT_FALSE(bench.Developer);
    EXPECT_TRUE(core->Modules.empty()) << "the module is removed before the save fails";
    EXPECT_FALSE(program->Messages) << "disposed all the same";
    // After the close, ProgramObject() no longer answers this program.
    EXPECT_NE(ProgramObject(), program.get());
}

// No OnMessage here: the close failure from the destructor is expected in the program's log file,
// as Windows-1251 bytes.
TEST_F(WorkbenchTest, ClosingWithoutAReceiverWritesToTheProgramsLog) {
    workbench = std::make_unique<TZemWorkbench>();
    kiv::Ptr<TZemProgramDeveloper> program = kiv::Make<TUnsavableProgram>();
    workbench->Open(program);
    const std::string logFile = program->LogFileName;
    workbench.reset(); // the destructor closes what is open

    std::ifstream in(logFile, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(kiv::Utf8ToCp1251("Ошибка на шаге завершения")), std::string::npos) << log;
}

} // namespace
