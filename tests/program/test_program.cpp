#include "unLogDocuments.h"
#include "unLogGlobals.h"
#include "unProgram.h"
#include "unXml3.h"

#include "MessageRecorder.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Attaches a recorder as soon as the fan-out exists, so that what the program
// reports after BeforeInitialize can be seen.
class WatchedProgram : public TProgram {
public:
    kiv::Ptr<zemtest::TRecordingLogDocument> recorder = kiv::Make<zemtest::TRecordingLogDocument>();
    kiv::Result<bool> BeforeInitialize() override {
        kiv::Result<bool> answer = TProgram::BeforeInitialize();
        if (LogDocuments)
            (void)LogDocuments->AddDocument(kiv::Ptr<ILogDocument>(recorder.get()));
        return answer;
    }
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char arg0[] = "test_program";
        char* argv[] = {arg0};
        kiv::SetCommandLine(1, argv);
    }
    fs::path ConfigPath() const { return home_ / "test_program.config"; }
    zemtest::TTempFolder home_;
    zemtest::TScopedEnv zemHome_{"ZEM_HOME", home_.Path()};
};

TEST_F(ProgramTest, CreationKnowsItsPathsAndOpensAFreshConfiguration) {
    auto p = kiv::Make<TProgram>();
    EXPECT_EQ(p->BaseName, "test_program");
    EXPECT_EQ(p->ProgramName, "test_program");
    EXPECT_EQ(p->ExeName, "test_program");
    EXPECT_EQ(p->ExeFolder, home_.Path() + "/");
    EXPECT_EQ(p->Reserved, 1000);
    EXPECT_GT(p->StartTime, 0);
    EXPECT_EQ(ProgramObject(), p.get());
    ASSERT_TRUE(p->ConfigDocument);
    EXPECT_TRUE(p->OwnsConfig);
    ASSERT_TRUE(p->Configs);
    EXPECT_EQ(p->Configs->NodeName(), "Config");
    EXPECT_FALSE(p->Configs->HasChildElements());
    ASSERT_TRUE(fs::exists(ConfigPath()));
    EXPECT_NE(zemtest::ReadFile(ConfigPath()).find("Windows-1251"), std::string::npos);
    p->Dispose();
    EXPECT_EQ(ProgramObject(), nullptr);
}

TEST_F(ProgramTest, MalformedConfigurationIsReplacedAndKept) {
    { std::ofstream(ConfigPath()) << "<Config><FormMain>"; }
    auto p = kiv::Make<TProgram>();
    ASSERT_TRUE(p->Configs);
    EXPECT_EQ(p->Configs->NodeName(), "Config");
    EXPECT_EQ(zemtest::ReadFile(home_ / "test_program.config.bad"), "<Config><FormMain>");
    p->Dispose();
}

TEST_F(ProgramTest, PlainInitializeLosesItsFirstLine) {
    auto p = kiv::Make<WatchedProgram>();
    EXPECT_TRUE(p->Initialize().get());
    EXPECT_EQ(p->recorder->Texts(), std::vector<std::string>{"Программа инициализирована"});
    p->recorder->Messages.clear();
    EXPECT_TRUE(p->Initialize().get());
    EXPECT_EQ(p->recorder->Texts(),
              (std::vector<std::string>{"Инициализация программы", "Уже инициализировано",
                                        "Программа инициализирована"}));
    EXPECT_TRUE(p->Finalize().get());
    p->Dispose();
}

TEST_F(ProgramTest, MessageAnswersWhetherSomethingAcceptedIt) {
    auto p = kiv::Make<WatchedProgram>();
    EXPECT_FALSE(p->Message(mcGeneral, mtInfo, "before")); // no fan-out yet
    EXPECT_EQ(p->MessageW(mcGeneral, mtInfo, "before"), -1);
    (void)p->Initialize();
    p->recorder->Answer = -1;
    EXPECT_FALSE(p->Message(mcGeneral, mtInfo, "x"));
    p->recorder->Answer = 0;
    EXPECT_TRUE(p->Message(mcGeneral, mtInfo, "%s-%d", {"y", 2}));
    EXPECT_EQ(p->recorder->Texts().back(), "y-2");
    EXPECT_THROW(p->MessageW(mcGeneral, mtInfo, "%d"), kiv::EKivError);
    (void)p->Finalize();
    p->Dispose();
}

TEST_F(ProgramTest, FinalizeSavesTheConfiguration) {
    {
        auto p = kiv::Make<TProgram>();
        (void)p->Initialize();
        ASSERT_TRUE(TKivXmlNode::WriteString(p->Configs, "Greeting", "Привет"));
        EXPECT_TRUE(p->Finalize().get());
        EXPECT_FALSE(p->ConfigDocument);
        p->Dispose();
    }
    auto again = kiv::Make<TProgram>();
    std::string value;
    EXPECT_TRUE(TKivXmlNode::ReadString(again->Configs, "Greeting", value));
    EXPECT_EQ(value, "Привет");
    again->Dispose();
}

TEST_F(ProgramTest, FailedSaveFailsFinalize) {
    auto p = kiv::Make<TProgram>();
    (void)p->Initialize();
    // A folder that is a plain file cannot take the configuration, not even for root.
    { std::ofstream(home_ / "plain") << "x"; }
    p->ConfigDocument->SetFileName(home_ / "plain/x.config");
    kiv::Result<bool> r = p->Finalize();
    EXPECT_TRUE(r.failed());
    EXPECT_FALSE(p->ConfigDocument); // released even so
    EXPECT_FALSE(p->Initialized);
    p->Dispose();
}

TEST_F(ProgramTest, SwitchesAreRead) {
    char a0[] = "test_program", a1[] = "/nosplash", a2[] = "-Debug", a3[] = "TEACH";
    char* argv[] = {a0, a1, a2, a3};
    kiv::SetCommandLine(4, argv);
    auto p = kiv::Make<TProgram>();
    EXPECT_FALSE(p->ShowSplash);
    EXPECT_TRUE(p->DebugMode);
    EXPECT_FALSE(p->TeachMode); // no switch character
    EXPECT_FALSE(p->ConsoleMode);
    p->Dispose();
}

} // namespace
