// The module model without a bus: module objects and their forwarding, the
// message ring, the automation bases (client identification, error lines), the
// core client over an in-process core, and the developer's creatable class.

#include "ZemTestSupport.h"

#include "ScopedEnv.h"
#include "TempFolder.h"
#include "unDBusLink.h"
#include "zemClientCore.h"
#include "zemDeveloper.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include <pwd.h>
#include <unistd.h>

using zemtest::TRecordingProgram;
using zemtest::TScopedEnv;
using zemtest::TTempFolder;

// Raises from two getters, so that the error line can be seen.
class TThrowingObject : public TZemIObject {
public:
    // GuardedCall turns the thrown EKivError into a failed Result carrying "boom". It also writes
    // one error line naming this class and the exception kind.
    kiv::Result<std::string> GetName() override {
        return GuardedCall(*this, []() -> std::string { throw kiv::EKivError("boom"); });
    }
    kiv::Result<std::string> GetText1() override {
        // A non-EKivError exception gives code "0" in the error line. The '%' in the message comes
        // out verbatim, so the text is not used as a format.
        return GuardedCall(*this, []() -> std::string { throw std::runtime_error("plain 100%"); });
    }
};

// A module whose number operation raises, to see where its error goes.
class TFailingModule : public TZemModule {
public:
    using TZemModule::TZemModule;
    // The error line goes to the owner's program only when the module was built with an owner, as
    // SubObjectErrorsGoToTheOwnerOnly checks.
    kiv::Result<std::int32_t> ModuleNumber() override {
        return GuardedCall(*this, []() -> std::int32_t { throw kiv::EKivError("module broke"); });
    }
};

class TBrokenContents : public TZemModule {
public:
    using TZemModule::TZemModule;
    // A failed CreateContents makes the constructor throw EKivError carrying this status message.
    kiv::Status CreateContents() override { return kiv::Status::Fail("no contents"); }
};

namespace {

// A module with fixed answers, or failing every call with `failure`. The
// link leads back to the module itself when LinkToSelf is set.
class TFakeModule : public kiv::TInterfacedObject, public virtual IZemModule {
public:
    // Each field backs one getter group: texts[0..4] answer GetText1..GetText5, numbers[0..3]
    // answer GetNumber1..GetNumber4 and reals[0..1] answer GetReal1..GetReal2. The one flags value
    // answers both ModuleFlag1 and ModuleFlag2.
    struct TAnswers {
        std::int32_t identifier = 0;
        std::string name;
        std::array<std::string, 5> texts;
        std::array<std::int32_t, 4> numbers{};
        std::array<double, 2> reals{};
        bool linkToSelf = false;
        bool flags = false;
        std::int32_t moduleNumber = 0;
    };
    // An empty `failure` lets every getter answer. Any other text makes each Answer call fail with
    // it.
    TFakeModule(TAnswers answers, std::string failure)
        : answers_(std::move(answers)), failure_(std::move(failure)) {}

    kiv::Result<std::int32_t> GetIdentifier() override { return Answer(answers_.identifier); }
    kiv::Result<std::string> GetName() override { return Answer(answers_.name); }
    kiv::Result<std::string> GetText1() override { return Answer(answers_.texts[0]); }
    kiv::Result<std::string> GetText2() override { return Answer(answers_.texts[1]); }
    kiv::Result<std::string> GetText3() override { return Answer(answers_.texts[2]); }
    kiv::Result<std::string> GetText4() override { return Answer(answers_.texts[3]); }
    kiv::Result<std::string> GetText5() override { return Answer(answers_.texts[4]); }
    kiv::Result<std::int32_t> GetNumber1() override { return Answer(answers_.numbers[0]); }
    kiv::Result<std::int32_t> GetNumber2() override { return Answer(answers_.numbers[1]); }
    kiv::Result<std::int32_t> GetNumber3() override { return Answer(answers_.numbers[2]); }
    kiv::Result<std::int32_t> GetNumber4() override { return Answer(answers_.numbers[3]); }
    kiv::Result<double> GetReal1() override { return Answer(answers_.reals[0]); }
    kiv::Result<double> GetReal2() override { return Answer(answers_.reals[1]); }
    kiv::Result<kiv::Ptr<IZemObject>> GetLink() override {
        // With linkToSelf the link points back at this same object, so a forwarding module that
        // passed links on would expose the inner object itself.
        return Answer(answers_.linkToSelf ? kiv::Ptr<IZemObject>(this) : kiv::Ptr<IZemObject>());
    }
    kiv::Result<bool> ModuleFlag1() override { return Answer(answers_.flags); }
    // The actions skip Answer, so they succeed even when `failure` is set.
    kiv::Status ModuleAction1(std::int32_t) override { return kiv::Status::Ok(); }
    kiv::Result<bool> ModuleFlag2() override { return Answer(answers_.flags); }
    kiv::Status ModuleAction2(std::int32_t) override { return kiv::Status::Ok(); }
    kiv::Result<std::int32_t> ModuleNumber() override { return Answer(answers_.moduleNumber); }
    // Queue is handed out as it stands: null unless a test assigns it, and hidden behind the
    // failure when one is set.
    kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() override { return Answer(Queue); }

    kiv::Ptr<IZemMessages> Queue;

protected:
    // Answers the two interfaces it implements directly and leaves every other interface to
    // TInterfacedObject.
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemObject::IID)
            return static_cast<IZemObject*>(this);
        if (iid == IZemModule::IID)
            return static_cast<IZemModule*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    // The value converts to a successful Result. A failure converts through kiv::Status into a
    // failed one.
    template <class T> kiv::Result<T> Answer(T value) {
        if (!failure_.empty())
            return kiv::Status::Fail(failure_);
        return value;
    }
    TAnswers answers_;
    std::string failure_;
};

// An inner object with fixed answers, or failing every call.
class TFakeInner : public TFakeModule {
public:
    // For example, GetText3 answers "t3", GetNumber4 answers 4 and GetReal2 answers 2.5, which the
    // working row of the forwarding test expects. The link points to itself, and the module number
    // is 9.
    explicit TFakeInner(bool failing)
        : TFakeModule(
              {7, "inner", {"t1", "t2", "t3", "t4", "t5"}, {1, 2, 3, 4}, {1.5, 2.5}, true, true, 9},
              failing ? "inner failed" : "") {}
};

// A core with a module list, for the in-process class registry.
class TFakeCore : public TFakeModule, public virtual IZemCore, public virtual IZemModuleList {
public:
    // The failing flag affects GetModules only. The module getters still answer, because the
    // failure text passed down is empty.
    explicit TFakeCore(bool failing) : TFakeModule(CoreAnswers(), ""), failing_(failing) {}

    kiv::Result<kiv::Ptr<IZemModuleList>> GetModules() override {
        if (failing_)
            return kiv::Status::Fail("core failed");
        // The core serves as its own module list, so AddModule and GetItem work on the same
        // Modules vector.
        return kiv::Ptr<IZemModuleList>(this);
    }
    kiv::Result<std::int32_t> GetCount() override {
        return static_cast<std::int32_t>(Modules.size());
    }
    kiv::Result<kiv::Ptr<IZemObject>> GetItem(std::int32_t index) override {
        // `at` throws std::out_of_range for an index past the end. A negative index converts to a
        // huge size_t and throws too.
        return kiv::Ptr<IZemObject>(Modules.at(static_cast<std::size_t>(index)));
    }
    kiv::Result<bool> AddModule(const kiv::Ptr<IZemModule>& module) override {
        Modules.push_back(module);
        return true;
    }
    // Removal never happens and always answers false.
    kiv::Result<bool> RemoveModule(const kiv::Ptr<IZemModule>&) override { return false; }

    std::vector<kiv::Ptr<IZemModule>> Modules;

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemCore::IID)
            return static_cast<IZemCore*>(this);
        if (iid == IZemModuleList::IID)
            return static_cast<IZemModuleList*>(this);
        return TFakeModule::GetInterface(iid);
    }

private:
    static TAnswers CoreAnswers() {
        TAnswers answers;
        answers.name = "Core";
        return answers;
    }
    bool failing_;
};

std::string ThisAccountName() {
    const passwd* entry = ::getpwuid(::getuid());
    // Gives an empty name when the uid has no passwd entry.
    return entry ? entry->pw_name : "";
}

// Model tests never reach a bus: the address leads nowhere.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops any bus link left over from earlier code, so every test starts without one.
        zem::dbus::Shutdown();
        coreLib_ = zem::RegisterCoreTypeLib();
        zem::CreateDeveloperFactory();
    }
    void TearDown() override {
        // Disposes the program only if the test asked for one. The core factory is unregistered so
        // that a core registered by one test cannot be created in the next.
        if (program_)
            program_->Dispose();
        kiv::UnRegisterClassFactory(zem::CLSID_CoZemCore);
    }
    TRecordingProgram& Program() {
        // Created on first use, so tests that never call Program run without a program object.
        if (!program_)
            program_ = kiv::Make<TRecordingProgram>();
        return *program_;
    }

    TTempFolder home_;
    // home_ is declared first, so its path exists by the time this member is initialized. The
    // trailing slash is part of the value.
    TScopedEnv zemHome_{"ZEM_HOME", home_.Path() + "/"};
    // The socket path does not exist, so any attempt to reach the session bus fails instead of
    // finding a real bus.
    TScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-test-bus"};
    kiv::Ptr<kiv::ITypeLib> coreLib_;
    kiv::Ptr<TRecordingProgram> program_;
};

TEST_F(ModelTest, FreshModuleAnswersTheDefaults) {
    // Without an inner object, every getter answers its zero or empty default and the action
    // succeeds.
    kiv::Ptr<IZemModule> module = kiv::Make<TZemModule>(nullptr, coreLib_, IZemModule::IID, false);
    EXPECT_EQ(module->GetIdentifier().get(), 0);
    EXPECT_EQ(module->GetName().get(), "");
    // Pointers to members let one loop check every getter in a group.
    for (auto getter : {&IZemObject::GetText1, &IZemObject::GetText2, &IZemObject::GetText3,
                        &IZemObject::GetText4, &IZemObject::GetText5})
        EXPECT_EQ(((*module).*getter)().get(), "");
    for (auto getter : {&IZemObject::GetNumber1, &IZemObject::GetNumber2, &IZemObject::GetNumber3,
                        &IZemObject::GetNumber4})
        EXPECT_EQ(((*module).*getter)().get(), 0);
    EXPECT_EQ(module->GetReal1().get(), 0.0);
    EXPECT_EQ(module->GetReal2().get(), 0.0);
    EXPECT_FALSE(module->GetLink().get());
    EXPECT_FALSE(module->ModuleFlag1().get());
    EXPECT_FALSE(module->ModuleFlag2().get());
    EXPECT_EQ(module->ModuleNumber().get(), 0);
    EXPECT_FALSE(module->GetMessages().get());
    EXPECT_TRUE(module->ModuleAction1(5).ok());
}

TEST_F(ModelTest, GettersForwardToTheInnerObjectAndFallBackWhenItFails) {
    struct Row {
        const char* name;
        bool failing;
        std::int32_t identifier;
        std::string text;
        std::int32_t number;
        double real;
        bool queue;
    };
    // With a working inner object every answer comes from it. With a failing one, the identifier
    // falls back to the local 5, while text, number and real come back empty or zero and no queue
    // is returned.
    const Row rows[] = {
        {"working inner", false, 7, "t3", 4, 2.5, true},
        {"failing inner", true, 5, "", 0, 0.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto module = kiv::Make<TZemModule>(nullptr, coreLib_, IZemModule::IID, false);
        module->Identifier = 5;
        module->Name = "local";
        auto inner = kiv::Make<TFakeInner>(row.failing);
        // The queue is set even in the failing row, so a missing queue there comes from the
        // failure, not from an empty field.
        inner->Queue = kiv::Make<TZemMessages>(coreLib_, IZemMessages::IID, 4);
        module->Inner = inner;

        kiv::Ptr<IZemModule> face = module;
        EXPECT_EQ(face->GetIdentifier().get(), row.identifier);
        // The local name gives way to the inner answer, even a failed one.
        EXPECT_EQ(face->GetName().get(), row.failing ? "" : "inner");
        EXPECT_EQ(face->GetText3().get(), row.text);
        EXPECT_EQ(face->GetNumber4().get(), row.number);
        EXPECT_EQ(face->GetReal2().get(), row.real);
        // TFakeInner links to itself, yet the module still answers no link.
        EXPECT_FALSE(face->GetLink().get()) << "the link is never forwarded";
        EXPECT_EQ(static_cast<bool>(face->GetMessages().get()), row.queue);
    }
}

TEST_F(ModelTest, DeveloperModuleIsNamedDeleloperAndNeedsItsInterface) {
    kiv::Ptr<IZemModule> developer = kiv::Make<TZemDeveloper>(zem::DeveloperTypeLib());
    EXPECT_EQ(developer->GetName().get(), "Deleloper");
    EXPECT_EQ(developer->GetIdentifier().get(), 0);
    EXPECT_TRUE(kiv::Supports<IZemDeveloper>(developer));

    // A plain module takes a name and identifier set on it and answers them through IZemObject.
    auto module = kiv::Make<TZemModule>(nullptr, coreLib_, IZemModule::IID, false);
    ASSERT_TRUE(module->SetName("Deleloper").ok());
    ASSERT_TRUE(module->SetIdentifier(3).ok());
    kiv::Ptr<IZemObject> face = module;
    EXPECT_EQ(face->GetName().get(), "Deleloper");
    EXPECT_EQ(face->GetIdentifier().get(), 3);

    // The core's library does not describe IZemDeveloper; no library describes nothing.
    EXPECT_THROW(kiv::Make<TZemDeveloper>(coreLib_), kiv::EKivError);
    // A null type library is refused at construction.
    EXPECT_THROW(kiv::Make<TZemModule>(nullptr, kiv::Ptr<kiv::ITypeLib>(), IZemModule::IID, false),
                 kiv::EKivError);
}

TEST_F(ModelTest, FailingCreateContentsFailsTheConstruction) {
    // try/catch is used instead of EXPECT_THROW so the exception message can be checked.
    try {
        kiv::Make<TBrokenContents>(nullptr, coreLib_, IZemModule::IID, false);
        FAIL() << "construction should fail";
    } catch (const kiv::EKivError& e) {
        EXPECT_STREQ(e.what(), "no contents");
    }
}

TEST_F(ModelTest, MessageRingKeepsOrderDropsWhenFullAndReusesSlots) {
    // "+x" adds x, "-x" expects Next to answer x, "-" expects an empty answer.
    struct Row {
        const char* name;
        int capacity;
        std::vector<std::string> steps;
    };
    const Row rows[] = {
        {"full queue drops", 2, {"+a", "+b", "+c", "-a", "-b", "-"}},
        {"wrapped ring reuses slots",
         2,
         {"+a", "-a", "+b", "+c", "+d", "-b", "-c", "-", "+e", "-e"}},
        {"empty queue", 3, {"-", "-"}},
        {"text passes the narrow form", 2, {"+Задание 日本", "-Задание ??"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kiv::Ptr<IZemMessages> queue =
            kiv::Make<TZemMessages>(coreLib_, IZemMessages::IID, row.capacity);
        EXPECT_EQ(queue->GetCapacity().get(), row.capacity);
        for (const std::string& step : row.steps) {
            // Every step is at least one character long. A bare "-" gives substr(1) == "", which
            // is the empty answer.
            if (step[0] == '+')
                EXPECT_TRUE(queue->Add(step.substr(1)).ok());
            else
                EXPECT_EQ(queue->Next().get(), step.substr(1)) << step;
        }
    }
    // A capacity of zero is refused, and so is a library that does not describe IZemMessages.
    EXPECT_THROW(kiv::Make<TZemMessages>(coreLib_, IZemMessages::IID, 0), kiv::EKivError);
    EXPECT_THROW(kiv::Make<TZemMessages>(zem::DeveloperTypeLib(), IZemMessages::IID, 4),
                 kiv::EKivError);
}

TEST(ClientAccount, SystemAccountsTakeTheUpperCasedHostName) {
    struct Row {
        std::uint32_t uid;
        const char* user;
        const char* host;
        const char* account;
    };
    // The rows place uids 0 and 999 on the upper-cased host, and 1000 and 60000 on the host as
    // given. In every row the account begins with the domain part.
    const Row rows[] = {
        {0, "root", "devbox", "DEVBOX\\root"},
        {999, "svc", "devbox.lan", "DEVBOX.LAN\\svc"},
        {1000, "ann", "devbox", "devbox\\ann"},
        {60000, "bob", "Dev-Box", "Dev-Box\\bob"},
    };
    for (const Row& row : rows) {
        const TClientAccount account = ClientAccountFor(row.uid, row.user, row.host);
        EXPECT_EQ(account.Account, row.account) << row.uid;
        EXPECT_EQ(account.Account.substr(0, account.Domain.size()), account.Domain);
    }
}

TEST_F(ModelTest, ClientInitializationIdentifiesTheCallerOrRefusesWithItsLines) {
    TRecordingProgram& program = Program();
    struct Row {
        const char* name;
        TClientCaller caller;
        const char* error; // the start of the error line; nullptr when accepted
    };
    TClientCaller noName;
    noName.Uid = 1000u;
    TClientCaller noUid;
    noUid.BusName = ":1.7";
    noUid.Uid = kiv::Status::Fail("no reply");
    TClientCaller unknownUser;
    unknownUser.BusName = ":1.8";
    unknownUser.Uid = 3999999u;
    // Only the start of the unknown-user line is fixed, because the rest of that line is not
    // checked.
    const Row rows[] = {
        {"in-process caller", InProcessCaller(), nullptr},
        {"no bus name", noName, "Ошибка имперсонации клиента."},
        {"uid unreadable", noUid, "Ошибка получения информации токена: msg - \"no reply\"."},
        {"unknown user", unknownUser, "Ошибка получения информации пользователя: msg - \""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing per row makes the line counts below cover only this row's initialization.
        program.Recorder.Messages.clear();
        // A fresh client for each row keeps a failed Initialize from carrying state into the next
        // row.
        kiv::Ptr<TAutoClient> client = kiv::Make<TZemIDeveloper>();
        const std::string prefix = client->IdentityPrefix();
        if (!row.error) {
            client->Initialize(row.caller);
            ASSERT_EQ(program.Lines().size(), 1u);
            EXPECT_EQ(program.Lines()[0], prefix + "--> Инициализация подключения клиента.");
            // An accepted in-process caller is identified as this test process's own uid, user
            // name and host.
            EXPECT_EQ(
                client->ClientAccount,
                ClientAccountFor(::getuid(), ThisAccountName(), kiv::GetHostNameText()).Account);
            EXPECT_EQ(client->ClientLabel, "unknown");
            continue;
        }
        EXPECT_THROW(client->Initialize(row.caller), kiv::EKivError);
        // A refusal leaves two lines: the starting line, then an error-type line. rfind(x, 0) == 0
        // tests that the line begins with x.
        ASSERT_EQ(program.Lines().size(), 2u);
        EXPECT_EQ(program.Lines()[0], prefix + "--> Инициализация подключения клиента.");
        EXPECT_EQ(program.Lines()[1].rfind(prefix + row.error, 0), 0u) << program.Lines()[1];
        EXPECT_EQ(program.Recorder.Messages[1].type, mtError);
        EXPECT_TRUE(client->ClientAccount.empty());
    }
}

TEST_F(ModelTest, ErrorsOfExposedOperationsLeaveOneErrorLineEach) {
    TRecordingProgram& program = Program();
    auto object = kiv::Make<TThrowingObject>();
    // Initializing first gives the object its prefix. Clearing afterwards keeps the initialization
    // line out of the expected list.
    object->Initialize(InProcessCaller());
    program.Recorder.Messages.clear();
    const std::string prefix = object->IdentityPrefix();

    kiv::Result<std::string> name = object->GetName();
    ASSERT_TRUE(name.failed());
    EXPECT_EQ(name.status().message(), "boom");
    kiv::Result<std::string> text = object->GetText1();
    ASSERT_TRUE(text.failed());
    // The class name comes from the object's dynamic type and the exception name from what was
    // thrown. Each failed call adds exactly one line.
    const std::vector<std::string> expected = {
        prefix + "ОШИБКА: msg - \"boom\", code - \"$80004005\", class - \"TThrowingObject\", "
                 "exception - \"EKivError\".",
        prefix + "ОШИБКА: msg - \"plain 100%\", code - \"0\", class - \"TThrowingObject\", "
                 "exception - \"std::runtime_error\".",
    };
    EXPECT_EQ(program.Lines(), expected);
}

TEST_F(ModelTest, SubObjectErrorsGoToTheOwnerOnly) {
    TRecordingProgram& program = Program();
    auto owner = kiv::Make<TZemIDeveloper>();
    owner->Initialize(InProcessCaller());
    program.Recorder.Messages.clear();

    // With a null owner, the failure is returned but reported nowhere.
    auto orphan = kiv::Make<TFailingModule>(nullptr, coreLib_, IZemModule::IID, false);
    EXPECT_TRUE(orphan->ModuleNumber().failed());
    EXPECT_TRUE(program.Lines().empty());

    auto owned = kiv::Make<TFailingModule>(owner.get(), coreLib_, IZemModule::IID, false);
    EXPECT_TRUE(owned->ModuleNumber().failed());
    ASSERT_EQ(program.Lines().size(), 1u);
    // The line carries the owner's prefix but the failing module's class name.
    EXPECT_EQ(program.Lines()[0], owner->IdentityPrefix() +
                                      "ОШИБКА: msg - \"module broke\", code - \"$80004005\", "
                                      "class - \"TFailingModule\", exception - \"EKivError\".");
}

TEST_F(ModelTest, ReportsStopWhenTheProgramHasGone) {
    Program();
    auto client = kiv::Make<TZemIDeveloper>();
    client->Initialize(InProcessCaller());
    // Both Dispose and reset are done, so the client has no program left to report to.
    // ReportMessage then answers false instead of raising.
    program_->Dispose();
    program_.reset();
    EXPECT_FALSE(client->ReportMessage(mcGeneral, mtInfo, "after the program"));
}

TEST_F(ModelTest, CoreClientLinksToAnInProcessCore) {
    zemtest::TMessageRecorder reports;
    const TMessageCallback callback = reports.Callback();
    // The factory makes CLSID_CoZemCore creatable in-process. TearDown removes it again.
    kiv::RegisterClassFactory(zem::CLSID_CoZemCore, [] {
        return kiv::Ptr<kiv::IInterface>(kiv::Make<TFakeCore>(false));
    });

    auto client = kiv::Make<TZemClientCore>(coreLib_, callback);
    EXPECT_TRUE(client->Linked()) << "construction links";
    EXPECT_FALSE(client->Connect()) << "already linked";
    kiv::Ptr<IZemModuleList> modules = client->GetModules();
    ASSERT_TRUE(modules);
    EXPECT_EQ(modules->GetCount().get(), 0);
    // Linking to a core does not give the client an inner module, so there is still no queue.
    EXPECT_FALSE(client->GetMessages().get()) << "no inner module, so no queue, even linked";

    client->Disconnect();
    EXPECT_FALSE(client->Linked());
    EXPECT_FALSE(client->GetModules());
    EXPECT_TRUE(client->Connect()) << "a new link";
    client->Shutdown();
    client->Shutdown(); // unlinked: still reports
    // Disconnect and the two Shutdown calls run before this check, and exactly three disconnect
    // reports are expected, including one from the Shutdown made while unlinked.
    EXPECT_EQ(reports.Texts(), std::vector<std::string>(3, "Отсоединение от ядра Zem"));

    // Registering again replaces the factory. The failing core still links, because only its
    // GetModules fails.
    kiv::RegisterClassFactory(zem::CLSID_CoZemCore,
                              [] { return kiv::Ptr<kiv::IInterface>(kiv::Make<TFakeCore>(true)); });
    auto failing = kiv::Make<TZemClientCore>(coreLib_, callback);
    EXPECT_TRUE(failing->Linked());
    EXPECT_FALSE(failing->GetModules()) << "a failing core gives none";
}

TEST_F(ModelTest, CoreClientWithoutAnyCoreStaysUnlinked) {
    // No factory is registered at this point, so construction cannot link and Connect fails too.
    auto client = kiv::Make<TZemClientCore>(coreLib_, TMessageCallback());
    EXPECT_FALSE(client->Linked());
    EXPECT_FALSE(client->Connect());
    EXPECT_FALSE(client->GetModules());
    EXPECT_EQ(client->Report(mcGeneral, mtInfo, "x"), -1) << "no callback";
    client->OnMessage = [](TMessageCategory, TMessageType, const std::string&,
                           const kiv::FormatArgs&) -> int { throw kiv::EKivError("sink"); };
    // An exception from the callback does not leave Report. It is written to stderr and Report
    // answers -1.
    testing::internal::CaptureStderr();
    EXPECT_EQ(client->Report(mcGeneral, mtInfo, "x"), -1) << "a raising callback";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TZemClientCore::Report: error dropped: sink\n");

    // The developer library does not describe the core client's interface, so construction throws.
    EXPECT_THROW(kiv::Make<TZemClientCore>(zem::DeveloperTypeLib(), TMessageCallback()),
                 kiv::EKivError);
}

TEST_F(ModelTest, DeveloperClassIsDescribedAndCreatableInProcess) {
    kiv::Ptr<kiv::ITypeLib> lib = kiv::LoadRegTypeLib(zem::LIBID_Zem_Developer, 0, 1);
    EXPECT_EQ(lib->Name(), "Zem_Developer");
    EXPECT_EQ(lib->Description(), "Zem_Developer Library");
    const kiv::TInterfaceInfo* developer = lib->FindInterface(IZemDeveloper::IID);
    ASSERT_NE(developer, nullptr);
    EXPECT_EQ(developer->Description, "Dispatch interface for ZemDeveloper Object");
    // The 14 getters are GetIdentifier, GetName, five texts, four numbers, two reals and GetLink.
    // The 6 module operations are the two flags, the two actions, ModuleNumber and GetMessages.
    EXPECT_EQ(developer->Methods.size(), 20u) << "the fourteen getters and six module operations";
    ASSERT_EQ(lib->Classes().size(), 1u);
    EXPECT_EQ(lib->Classes()[0].CLSID, zem::CLSID_ZemDeveloper);
    EXPECT_EQ(lib->Classes()[0].Description, "ZemDeveloper Object");
    ASSERT_NE(TProgram::AutomationServerTypeLib, nullptr);
    // The automation server's type library is this same registered library object.
    EXPECT_EQ(TProgram::AutomationServerTypeLib(), lib);

    TRecordingProgram& program = Program();
    program.Recorder.Messages.clear();
    kiv::Ptr<IZemModule> object =
        kiv::Supports<IZemModule>(kiv::CreateComObject(zem::CLSID_ZemDeveloper));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetIdentifier().get(), 0);
    EXPECT_EQ(object->GetName().get(), "");
    EXPECT_EQ(object->GetNumber2().get(), 0);
    EXPECT_FALSE(object->ModuleFlag1().get());
    EXPECT_FALSE(object->GetMessages().get());
    ASSERT_EQ(program.Lines().size(), 1u);
    EXPECT_NE(program.Lines()[0].find("--> Инициализация подключения клиента."), std::string::npos);
}

} // namespace
