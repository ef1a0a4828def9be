// The family program objects: the workbench's complete start-up and shut-down in
// an empty home folder, with and without a core, two programs on one core, the
// creatable class over the bus, and the family configuration copy.

#include "LogReader.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "ZemTestSupport.h"

#include "aiTask.h"
#include "unDBusLink.h"
#include "unKivGlobals.h"
#include "unXml3.h"
#include "zemDeveloper.h"
#include "zemProgramDeveloper.h"

#include <QDBusArgument>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

using namespace zemtest;

namespace {

// Separator line of 63 '=' characters that starts the expected log of a first start. Its length
// must match what the log writer emits, because LogTexts is compared as a whole list.
const std::string Separator(63, '=');

// The lines of a first start, when the configuration file is not there yet:
// what opening it said before the log existed follows the opening line.
std::vector<std::string> FirstStartLines(const std::string& configFile) {
    // The list is compared element by element, so order matters. The error about the missing
    // configuration file must sit right after the initialisation line and before the
    // document-creation steps.
    return {
        Separator,
        "Инициализация программы",
        "Произошла ошибка при открытиии файла конфигураций \"" + configFile + "\"",
        "Создаем документ",
        "Активируем документ",
        "Задаем кодировку \"Windows-1251\"",
        "Задаем версию \"1.0\"",
        "Задаем отступы <2 пробела>",
        "Создаем главный элемент документа \"Config\"",
        "Создаем дочерние элементы",
        "Сохраняем документ",
    };
}

// The texts of the log lines: what follows the category abbreviation.
std::vector<std::string> LogTexts(const std::string& fileName) {
    // Delegates to ReadLogBodies with the category "Gen". Tests compare the result with whole
    // expected lists, so any extra logged line makes them fail.
    return ReadLogBodies(fileName, "Gen");
}

// Matches by substring, not equality, and counts each text at most once even if it holds part
// twice. An empty part would match every text.
int CountContaining(const std::vector<std::string>& texts, const std::string& part) {
    int count = 0;
    for (const std::string& text : texts)
        if (text.find(part) != std::string::npos)
            ++count;
    return count;
}

// Builds, without sending, a call to the core's module-list object with the arguments in order.
// For example, CoreList("GetItem", {0}) asks for item 0.
QDBusMessage CoreList(const QString& member, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        zem::dbus::CoreService, zem::dbus::ModuleListPath, zem::dbus::ModuleListInterface, member);
    call.setArguments(args);
    return call;
}

// Writes a minimal family configuration with one module whose Name is name. FamilyFile("Alpha")
// puts "Alpha" under Modules/Module0/Name, where FirstModuleName reads it back.
std::string FamilyFile(const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<Config><Modules><Count>1</Count>"
           "<Module0><Name>" +
           name + "</Name></Module0></Modules></Config>\n";
}

// Reads the Name under Modules/Module0. When the Modules section is absent, it hands ReadString
// nullptr instead of dereferencing a missing node.
std::string FirstModuleName(const kiv::Ptr<IXMLDocument>& document) {
    kiv::Ptr<IXMLNode> modules = document->DocumentElement()->FindElement("Modules");
    std::string name;
    TKivXmlNode::ReadString(modules ? modules->FindElement("Module0") : nullptr, "Name", name);
    return name;
}

// Gives each test a fresh empty home folder through ZEM_HOME, with a trailing slash. Members are
// built in declaration order, so home_ exists before zemHome_ points at it.
class FamilyTest : public ::testing::Test {
protected:
    // PrivateBus() comes first, then Shutdown drops any link a previous test left behind, so each
    // program links afresh.
    void SetUp() override {
        PrivateBus();
        zem::dbus::Shutdown();
    }
    // Shuts the link down again so that a test which failed before EndProgram leaves no link for
    // the next one.
    void TearDown() override { zem::dbus::Shutdown(); }

    // Initialize must report true. ConnectCore then runs a second time, as the main window does,
    // which is why the expected logs hold the core-connection line twice.
    kiv::Ptr<TZemProgramDeveloper> StartProgram() {
        auto program = kiv::Make<TZemProgramDeveloper>();
        EXPECT_TRUE(program->Initialize().get());
        program->ConnectCore(); // the main window links once more
        return program;
    }
    // The order is Stop (its result ignored), then Finalize, which must succeed, then Dispose.
    // Resetting the caller's pointer keeps the disposed object from being used again.
    static void EndProgram(kiv::Ptr<TZemProgramDeveloper>& program) {
        (void)program->Stop();
        EXPECT_TRUE(program->Finalize().get());
        program->Dispose();
        program.reset();
    }

    TTempFolder home_;
    TScopedEnv zemHome_{"ZEM_HOME", home_.Path() + "/"};
};

TEST_F(FamilyTest, FullStartUpAndShutDownInAnEmptyFolder) {
    auto core = StartCore(PrivateBus());
    kiv::Ptr<TZemProgramDeveloper> program = StartProgram();
    // Configuration and log names derive from BaseName under Configs and Logs in the fixture's
    // home folder.
    const std::string configFile = home_ / ("Configs/" + program->BaseName + ".config");
    const std::string logFile = home_ / ("Logs/" + program->BaseName + ".log");
    EXPECT_EQ(program->ConfigFileName, configFile);
    EXPECT_EQ(program->LogFileName, logFile);
    ASSERT_TRUE(program->Messages);
    EXPECT_EQ(program->Messages->GetCapacity().get(), 512);
    ASSERT_TRUE(program->CoreClient);
    EXPECT_TRUE(program->CoreClient->Linked());
    ASSERT_TRUE(program->TaskList);
    EXPECT_TRUE(program->TaskList->Initialized);
    EXPECT_TRUE(program->MemoryStore);

    // The core lists the developer module at this program's address.
    QDBusConnection observer = RawConnection("observer");
    // A separate raw connection watches the core. Exactly one module must be listed: this
    // program's.
    ASSERT_EQ(observer.call(CoreList("GetCount")).arguments().value(0).toInt(), 1);
    const QDBusArgument item =
        observer.call(CoreList("GetItem", {0})).arguments().value(0).value<QDBusArgument>();
    QString owner;
    QDBusObjectPath path;
    item.beginStructure();
    item >> owner >> path;
    item.endStructure();
    EXPECT_EQ(owner.toStdString(), zem::dbus::UniqueName());
    EXPECT_EQ(path.path(), QStringLiteral("/org/zem/Developer/Module"));
    // Calls a member of the listed module. The owner was checked to be this process's own unique
    // name, so the call goes through CallServing.
    auto moduleCall = [&](const char* member) {
        return CallServing(observer, QDBusMessage::createMethodCall(owner, path.path(),
                                                                    zem::dbus::ObjectInterface,
                                                                    QString::fromLatin1(member)));
    };
    // The name must come back spelled exactly "Deleloper", and the identifier must be 0.
    EXPECT_EQ(moduleCall("GetName").arguments().value(0).toString(), QStringLiteral("Deleloper"));
    EXPECT_EQ(moduleCall("GetIdentifier").arguments().value(0).toInt(), 0);
    // The main window's AddTask finds no queue: the core client has no inner module.
    kiv::Result<kiv::Ptr<IZemMessages>> queue = program->CoreClient->GetMessages();
    ASSERT_TRUE(queue.ok());
    EXPECT_FALSE(queue.get());

    // Ending the program must empty the core's list and release the developer service name.
    EndProgram(program);
    EXPECT_EQ(observer.call(CoreList("GetCount")).arguments().value(0).toInt(), 0)
        << "the module is removed at finalisation";
    EXPECT_FALSE(NameHasOwner(PrivateBus(), zem::dbus::DeveloperService));

    // The configuration: root "Config" with the "Tasks" section.
    TKivXmlDocument config(configFile, "Config");
    ASSERT_TRUE(std::filesystem::exists(configFile));
    config.Open();
    ASSERT_TRUE(config.Document);
    EXPECT_EQ(config.Document->DocumentElement()->NodeName(), "Config");
    EXPECT_TRUE(config.Document->DocumentElement()->FindElement("Tasks"));

    // The expected sequence is: the first-start lines, the core connection from Initialize, the
    // program-initialised line, the second ConnectCore, and finally the disconnect from
    // EndProgram.
    std::vector<std::string> expected = FirstStartLines(configFile);
    for (const char* line : {"Соединение с ядром инициализировано", "Программа инициализирована",
                             "Соединение с ядром инициализировано", "Отсоединение от ядра Zem"})
        expected.push_back(line);
    EXPECT_EQ(LogTexts(logFile), expected);
}

TEST_F(FamilyTest, StartUpWithoutACoreOrWithoutABusCarriesOn) {
    struct Row {
        const char* name;
        const char* busAddress; // nullptr: the private bus, without a core on it
    };
    // The second row points the session bus at a socket path that does not exist.
    const Row rows[] = {{"no core", nullptr}, {"no session bus", "unix:path=/nonexistent/zem-bus"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own home folder and ZEM_HOME. The bus override is set only for rows
        // with an address, and the unique_ptr keeps it optional and scoped to the iteration.
        TTempFolder home;
        TScopedEnv zemHome("ZEM_HOME", home.Path() + "/");
        std::unique_ptr<TScopedEnv> bus;
        if (row.busAddress)
            bus = std::make_unique<TScopedEnv>("DBUS_SESSION_BUS_ADDRESS", row.busAddress);
        // Drops the link after the environment change, so the program links using this row's
        // settings.
        zem::dbus::Shutdown();

        kiv::Ptr<TZemProgramDeveloper> program = StartProgram();
        ASSERT_TRUE(program->CoreClient) << "the client exists even without a core";
        EXPECT_FALSE(program->CoreClient->Linked());
        EXPECT_TRUE(program->TaskList);
        const std::string logFile = program->LogFileName;
        const std::string configFile = program->ConfigFileName;
        EndProgram(program);

        std::vector<std::string> expected = FirstStartLines(configFile);
        for (const char* line :
             {"Соединение с ядром инициализировано", "Программа инициализирована",
              "Соединение с ядром инициализировано", "Отсоединение от ядра Zem"})
            expected.push_back(line);
        // The log must be identical to a linked run: the connection lines appear even when
        // Linked() is false.
        EXPECT_EQ(LogTexts(logFile), expected);
        // Drops the link before the scoped variables restore the environment in reverse order at
        // the end of the iteration.
        zem::dbus::Shutdown();
    }
}

TEST_F(FamilyTest, TwoProgramsSeeEachOthersModulesUntilOneIsKilled) {
    auto core = StartCore(PrivateBus());
    TTempFolder peerHome;
    int out[2];
    // The parent closes its write end right after spawning. If the peer exits without writing a
    // newline, read then returns 0 and the loop stops instead of hanging.
    ASSERT_EQ(::pipe(out), 0);
    auto peer = Spawn({ZEM_TEST_PEER}, {"ZEM_HOME=" + peerHome.Path() + "/"}, out[1]);
    ::close(out[1]);
    std::string ready;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        ready += c;
    ::close(out[0]);
    // rfind with position 0 only tests whether the line starts with "ready :". On failure, the
    // line that was read is shown.
    ASSERT_EQ(ready.rfind("ready :", 0), 0u) << ready;

    kiv::Ptr<TZemProgramDeveloper> program = StartProgram();
    kiv::Ptr<IZemModuleList> modules = program->CoreClient->GetModules();
    ASSERT_TRUE(modules);
    // Two modules are expected, the peer's and this program's, and both answer "Deleloper".
    ASSERT_EQ(modules->GetCount().get(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(modules->GetItem(i).get()->GetName().get(), "Deleloper") << i;

    // SIGKILL gives the peer no chance to finalise. WaitUntil polls until the count falls to 1,
    // and value_or(-1) treats a failed call as not yet done.
    peer->Signal(SIGKILL);
    peer->Wait();
    EXPECT_TRUE(WaitUntil([&] { return modules->GetCount().value_or(-1) == 1; }));
    kiv::Ptr<IZemObject> left = modules->GetItem(0).get();
    // The list item and DeveloperModule are different interface pointers, so identity is compared
    // through IInterface on both.
    EXPECT_EQ(kiv::Supports<kiv::IInterface>(left),
              kiv::Supports<kiv::IInterface>(program->DeveloperModule))
        << "the module left is this program's own";
    EndProgram(program);
}

TEST_F(FamilyTest, DeveloperObjectCreatedOverTheBusAnswersDefaultsAndLogsOnce) {
    kiv::Ptr<TZemProgramDeveloper> program = StartProgram();
    ASSERT_TRUE(NameHasOwner(PrivateBus(), zem::dbus::DeveloperService));
    QDBusConnection client = RawConnection("creator");
    // CreateObject answers with the path of a new object. Anything other than a normal reply fails
    // the test and shows the error text.
    const QDBusMessage created = CallServing(
        client,
        QDBusMessage::createMethodCall(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                       zem::dbus::DeveloperInterface, "CreateObject"));
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
    const QString path = qvariant_cast<QDBusObjectPath>(created.arguments().value(0)).path();
    auto call = [&](const char* interface, const char* member) {
        return CallServing(client, QDBusMessage::createMethodCall(zem::dbus::DeveloperService, path,
                                                                  QString::fromLatin1(interface),
                                                                  QString::fromLatin1(member)))
            .arguments()
            .value(0);
    };
    // A new object answers defaults: identifier 0, empty text, number 0 and the flag false.
    EXPECT_EQ(call(zem::dbus::ObjectInterface, "GetIdentifier").toInt(), 0);
    EXPECT_EQ(call(zem::dbus::ObjectInterface, "GetText1").toString(), QString());
    EXPECT_EQ(call(zem::dbus::ObjectInterface, "GetNumber1").toInt(), 0);
    EXPECT_FALSE(call(zem::dbus::ModuleInterface, "ModuleFlag2").toBool());

    const std::string logFile = program->LogFileName;
    EndProgram(program);
    // Ending the program must leave no created objects behind.
    EXPECT_EQ(zem::dbus::CreatedObjectCount(), 0)
        << "the program's end releases its clients' objects";
    const std::vector<std::string> texts = LogTexts(logFile);
    // Although several calls were made, client initialisation is logged exactly once, and no error
    // line appears.
    EXPECT_EQ(CountContaining(texts, "--> Инициализация подключения клиента."), 1);
    EXPECT_EQ(CountContaining(texts, "ОШИБКА"), 0);
}

TEST_F(FamilyTest, FamilyConfigurationCopyIsMadeOnceAndNeverOverwritten) {
    const std::string configs = home_ / "Configs/";
    {
        auto program = kiv::Make<TZemProgramDeveloper>();
        // While Configs holds no Zem.config, GetFamilyConfig returns null.
        EXPECT_FALSE(program->GetFamilyConfig()) << "no family file";
        WriteFile(configs + "Zem.config", FamilyFile("Alpha"));
        kiv::Ptr<IXMLDocument> family = program->GetFamilyConfig();
        ASSERT_TRUE(family);
        EXPECT_EQ(FirstModuleName(family), "Alpha");
        // A second call returns the same document pointer, so the file is opened once and kept.
        EXPECT_EQ(program->GetFamilyConfig(), family) << "opened once";
        // The first successful open writes a copy named BaseName_Zem.config next to the family
        // file.
        EXPECT_TRUE(std::filesystem::exists(configs + program->BaseName + "_Zem.config"));
        program->Dispose();
    }
    // The family file is rewritten with "Beta", yet a new program still reads "Alpha" from its
    // earlier copy.
    WriteFile(configs + "Zem.config", FamilyFile("Beta"));
    auto later = kiv::Make<TZemProgramDeveloper>();
    kiv::Ptr<IXMLDocument> family = later->GetFamilyConfig();
    ASSERT_TRUE(family);
    EXPECT_EQ(FirstModuleName(family), "Alpha") << "a later run keeps the old copy";
    later->Dispose();
}

} // namespace
