/*
 * Tests how TProgram starts, runs and shuts down against a private home folder: the names and
 * configuration it makes on creation, how it replaces a broken or unusable configuration file, the
 * messages of Initialize, saving on Finalize and failing to save, and reading command-line
 * switches. ProgramTest sets a one-argument command line and points ZEM_HOME at a fresh temporary
 * folder, so every program built in a test opens its configuration as test_program.config there.
 * WatchedProgram adds a recording log document as soon as the log fan-out exists, so the tests can
 * read the messages the program says from then on.
 */
#include "unLogDocuments.h"
#include "unLogGlobals.h"
#include "unProgram.h"
#include "unXml3.h"

#include "ChildProcess.h"
#include "MessageRecorder.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Attaches a recorder as soon as the fan-out exists, so that what the program
// reports after BeforeInitialize can be seen.
class WatchedProgram : public TProgram {
public:
    // Set writeEarly before Initialize, because BeforeInitialize reads it.
    kiv::Ptr<zemtest::TRecordingLogDocument> recorder = kiv::Make<zemtest::TRecordingLogDocument>();
    bool writeEarly = false; // then the kept messages follow, as a log file's owner does
    // The base BeforeInitialize must run first, since it is what makes LogDocuments. The result of
    // AddDocument is ignored, and the base answer is returned unchanged.
    kiv::Result<bool> BeforeInitialize() override {
        kiv::Result<bool> answer = TProgram::BeforeInitialize();
        if (LogDocuments)
            (void)LogDocuments->AddDocument(kiv::Ptr<ILogDocument>(recorder.get()));
        if (writeEarly)
            WriteEarlyMessages();
        return answer;
    }
};

class ProgramTest : public ::testing::Test {
protected:
    // This must run before any TProgram is built, because BaseName, ProgramName and ExeName come
    // from argv[0]. SwitchesAreRead replaces it inside its own test.
    void SetUp() override {
        char arg0[] = "test_program";
        char* argv[] = {arg0};
        kiv::SetCommandLine(1, argv);
    }
    fs::path ConfigPath() const { return home_ / "test_program.config"; }
    zemtest::TTempFolder home_;
    // Declared after home_, so the folder exists when ZEM_HOME is set. Members are destroyed in
    // reverse order, so the variable is restored before the folder is removed.
    zemtest::TScopedEnv zemHome_{"ZEM_HOME", home_.Path()};
};

TEST_F(ProgramTest, CreationKnowsItsPathsAndOpensAFreshConfiguration) {
    auto p = kiv::Make<TProgram>();
    EXPECT_EQ(p->BaseName, "test_program");
    EXPECT_EQ(p->ProgramName, "test_program");
    EXPECT_EQ(p->ExeName, "test_program");
    // ExeFolder is the ZEM_HOME folder with a trailing slash. The configuration file is written
    // during creation, before any Initialize.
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

// The recorder is attached only inside BeforeInitialize, so the first Initialize shows just its
// last line. The second call shows all three lines, including the already-initialized notice.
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
    // Without a fan-out, Message answers false and MessageW answers -1. Afterwards the recorder's
    // Answer decides: -1 gives false and 0 gives true. A format that asks for an argument nobody
    // supplies throws EKivError.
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
        // A Cyrillic value shows that Finalize wrote the document and that the next program reads
        // the same text back from the file.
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

TEST_F(ProgramTest, FailedSaveFailsFinalizeAndIsSaid) {
    auto p = kiv::Make<TProgram>();
    (void)p->Initialize();
    std::vector<std::string> notices;
    p->OnUserNotice = [&](const std::string& text) { notices.push_back(text); };
    // A folder that is a plain file cannot take the configuration, not even for root.
    { std::ofstream(home_ / "plain") << "x"; }
    p->ConfigDocument->SetFileName(home_ / "plain/x.config");
    testing::internal::CaptureStderr();
    kiv::Result<bool> r = p->Finalize();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.failed());
    const std::string text = "The configuration was not saved: Cannot write \"" +
                             home_ / "plain/x.config" + "\": Not a directory";
    EXPECT_EQ(r.status().message(), text);
    EXPECT_EQ(said, "test_program: " + text + "\n");
    EXPECT_EQ(notices, std::vector<std::string>{text});
    EXPECT_FALSE(p->ConfigDocument); // released even so
    EXPECT_FALSE(p->Initialized);
    p->Dispose();
}

// A configuration file that cannot be used at all: the program starts on a
// document in memory, says once which file and why, and saves nothing over it.
TEST_F(ProgramTest, UnusableConfigurationRunsInMemory) {
    // prepare runs in the child and answers either a skip report or an empty string. It captures
    // home and config by reference, so it sees the values set for its own row.
    struct Row {
        const char* name;
        const char* reason;
        std::function<std::string()> prepare; // in the child; a skip report or ""
    };
    std::string home;
    std::string config;
    const Row rows[] = {
        {"a folder in its place", "Is a directory",
         [&] {
             fs::create_directory(config);
             return std::string();
         }},
        {"a read-only home", "Permission denied",
         [&] {
             ::chmod(home.c_str(), 0555);
             return zemtest::DropToNobody() ? std::string()
                                            : zemtest::SkipReport("cannot drop to nobody");
         }},
        {"a full disk", "No space left on device",
         [&] {
             if (!zemtest::MountSmallDisk(home, 16 * 1024))
                 return zemtest::SkipReport("no small file system can be mounted here");
             zemtest::FillDisk(home);
             return std::string();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zemtest::TTempFolder rowHome;
        zemtest::TScopedEnv zemHome("ZEM_HOME", rowHome.Path());
        home = rowHome.Path();
        config = home + "/test_program.config";
        // The child reports what it saw, one item a line.
        const std::string report = zemtest::RunInChild([&] {
            if (std::string skip = row.prepare(); !skip.empty())
                return skip;
            testing::internal::CaptureStderr();
            auto p = kiv::Make<WatchedProgram>();
            p->writeEarly = true;
            // Standard error is captured only during construction, which is where the unusable
            // file is reported, once.
            const std::string started = testing::internal::GetCapturedStderr();
            std::string seen = "root: " + (p->Configs ? p->Configs->NodeName() : "none") + "\n";
            seen += "stderr: " + started;
            (void)p->Initialize();
            seen += "tasks: " +
                    std::string(TKivXmlNode::FindOrAddChild(p->Configs, "Tasks") ? "yes" : "no") +
                    "\n";
            for (const std::string& text : p->recorder->Texts())
                if (text.find("cannot be used") != std::string::npos)
                    seen += "log: " + text + "\n";
            testing::internal::CaptureStderr();
            seen += std::string("finalize: ") + (p->Finalize().ok() ? "ok" : "failed") + "\n";
            seen += "stderr at the end: " + testing::internal::GetCapturedStderr() + "\n";
            p->Dispose();
            std::error_code ec;
            seen += std::string("file: ") + (fs::is_directory(config, ec) ? "folder"
                                             : fs::exists(config, ec)     ? "file"
                                                                          : "none");
            return seen;
        });
        ::chmod(home.c_str(), 0700);
        if (zemtest::IsSkipReport(report)) {
            std::cout << "[  SKIPPED ] " << row.name << ": " << report << "\n";
            continue;
        }
        // "file" stays "folder" only for the first row, because the directory is still there. The
        // other rows never create the file, since nothing is saved.
        const std::string said =
            "The configuration \"" + config + "\" cannot be used: Cannot write \"" + config +
            "\": " + row.reason + "; the settings of this run are kept in memory and not saved";
        std::string expected = "root: Config\n";
        expected += "stderr: test_program: " + said + "\n";
        expected += "tasks: yes\n";
        expected += "log: " + said + "\n";
        expected += "finalize: ok\n";
        // Finalize succeeds and prints nothing, which shows it does not try to save over the
        // unusable path.
        expected += "stderr at the end: \n";
        expected += std::string("file: ") +
                    (std::string(row.name) == "a folder in its place" ? "folder" : "none");
        EXPECT_EQ(report, expected);
    }
}

// What the configuration says before there is a log reaches the log once it
// exists, and a file it had to put aside is said on standard error too.
TEST_F(ProgramTest, ConfigurationMessagesReachTheLogOnceItExists) {
    { std::ofstream(ConfigPath()) << "<Config><FormMain>"; }
    // Standard error is captured across construction, where the put-aside file is reported.
    // writeEarly is turned on afterwards, so the kept early messages reach the recorder during
    // Initialize.
    testing::internal::CaptureStderr();
    auto p = kiv::Make<WatchedProgram>();
    const std::string said = testing::internal::GetCapturedStderr();
    p->writeEarly = true;
    (void)p->Initialize();
    const std::string kept = ConfigPath().string() + ".bad";
    const std::vector<std::string> texts = p->recorder->Texts();
    // The expected order is the opening error, the line naming the .bad copy, which matches the
    // standard-error text exactly, then the line creating a new document, and at the end the
    // initialization line.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Произошла ошибка при открытиии файла конфигураций \"" +
                            ConfigPath().string() + "\"");
    EXPECT_NE(texts[1].find("; the file is kept as \"" + kept + "\""), std::string::npos);
    EXPECT_EQ(said, "test_program: " + texts[1] + "\n");
    EXPECT_EQ(texts[2], "Создаем документ");
    EXPECT_EQ(texts.back(), "Программа инициализирована");
    (void)p->Finalize();
    p->Dispose();
}

TEST_F(ProgramTest, SwitchesAreRead) {
    // "/nosplash" and "-Debug" are both read as switches, so a leading slash or dash marks one.
    // "TEACH" has neither, so TeachMode stays false.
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
