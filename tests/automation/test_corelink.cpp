// The window's asynchronous core link for real: a private bus, the built
// zem-core (or a fake core on a raw connection of this process), and what the
// link answers to a core that is missing, comes and goes, hangs, lies about
// its size or lists modules nobody serves, and a bus slow to shake hands.

#include "PrivateBus.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "ZemTestSupport.h"

#include "unDBusCoreLink.h"
#include "unDBusLink.h"
#include "unDBusProtocol.h"
#include "zemCoreService.h"
#include "zemDeveloper.h"

#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

using namespace zemtest;
using zem::dbus::TCoreLink;
using TState = TCoreLink::TState;

namespace {

QDBusMessage CoreList(const QString& member, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        zem::dbus::CoreService, zem::dbus::ModuleListPath, zem::dbus::ModuleListInterface, member);
    call.setArguments(args);
    return call;
}

QVariant PathArg(const QString& path) {
    return QVariant::fromValue(QDBusObjectPath(path));
}

class CoreLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        PrivateBus();
        zem::dbus::Shutdown();
        zem::RegisterCoreTypeLib();
        link = std::make_unique<TCoreLink>();
        link->OnState = [this](TState state) { states.push_back(state); };
    }
    void TearDown() override {
        link.reset();
        zem::dbus::Shutdown();
    }
    bool WaitForState(TState state, int milliseconds = 5000) {
        return WaitUntil([&] { return link->State() == state; }, milliseconds);
    }
    // Lists with the deadline and waits for the answer.
    zem::dbus::TModuleListing List(int deadlineMs, qint64* took = nullptr) {
        std::optional<zem::dbus::TModuleListing> listing;
        QElapsedTimer clock;
        clock.start();
        link->ListModules(deadlineMs,
                          [&](zem::dbus::TModuleListing answer) { listing = std::move(answer); });
        EXPECT_TRUE(WaitUntil([&] { return listing.has_value(); }, deadlineMs + 5000));
        if (took)
            *took = clock.elapsed();
        return listing.value_or(zem::dbus::TModuleListing{});
    }
    kiv::Result<bool> Add(const std::string& path, int deadlineMs = 2000) {
        std::optional<kiv::Result<bool>> added;
        link->AddModule(path, deadlineMs, [&](kiv::Result<bool> answer) { added = answer; });
        EXPECT_TRUE(WaitUntil([&] { return added.has_value(); }, deadlineMs + 5000));
        return added.value_or(kiv::Status::Fail("no answer"));
    }

    TTempFolder home_;
    TScopedEnv zemHome_{"ZEM_HOME", home_.Path() + "/"};
    std::unique_ptr<TCoreLink> link;
    std::vector<TState> states;
};

TEST_F(CoreLinkTest, FollowsTheCoreAsItComesGoesAndComesBack) {
    link->Start();
    ASSERT_TRUE(WaitForState(TState::NoCore));
    EXPECT_FALSE(link->Core());
    auto core = StartCore(PrivateBus());
    ASSERT_TRUE(WaitForState(TState::Linked));
    EXPECT_TRUE(link->Core()) << "a proxy, made without a call";

    core->Signal(SIGKILL);
    core->Wait();
    ASSERT_TRUE(WaitForState(TState::NoCore));
    core = StartCore(PrivateBus());
    ASSERT_TRUE(WaitForState(TState::Linked));
    EXPECT_EQ(states, (std::vector<TState>{TState::Connecting, TState::NoCore, TState::Linked,
                                           TState::NoCore, TState::Linked}));

    link->Stop();
    EXPECT_EQ(link->State(), TState::Off);
    EXPECT_FALSE(link->Core());
}

// A bus that knows the core's service starts it for the link, which goes
// from connecting to linked; one whose service fails to start leaves it
// without a core, as a bus that knows none.
TEST_F(CoreLinkTest, StartsTheCoreTheBusKnowsOf) {
    struct TRow {
        const char* Name;
        std::string Exec;
        std::vector<TState> States;
    };
    const TRow rows[] = {
        {"installed", "'" ZEM_BINARY_DIR "/bin/zem-core'", {TState::Connecting, TState::Linked}},
        {"failing", "/bin/false", {TState::Connecting, TState::NoCore}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TTempFolder folder;
        const std::string services = folder.Path() + "/services";
        std::filesystem::create_directory(services);
        std::ofstream(services + "/org.zem.Core.service")
            << "[D-BUS Service]\nName=org.zem.Core\nExec=" << row.Exec << "\n";
        TPrivateBus bus(folder.Path(), {services});
        TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
        zem::dbus::Shutdown();
        states.clear();
        link = std::make_unique<TCoreLink>();
        link->OnState = [this](TState state) { states.push_back(state); };
        link->Start();
        ASSERT_TRUE(WaitUntil([&] { return states.size() >= 2; }, 20000));
        EXPECT_EQ(states, row.States);
        EXPECT_EQ(NameHasOwner(bus.Address(), "org.zem.Core"), row.States.back() == TState::Linked);
        link.reset();
        zem::dbus::Shutdown();
    }
}

TEST_F(CoreLinkTest, WithoutABusTheLinkSaysSoAndNeverBlocksTheCaller) {
    TScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-bus");
    TScopedEnv noRuntime("XDG_RUNTIME_DIR", "/nonexistent");
    zem::dbus::Shutdown();
    link->Start();
    ASSERT_TRUE(WaitForState(TState::NoBus));
    EXPECT_EQ(List(500).Error, "No core service is linked");
    EXPECT_TRUE(Add("/m").failed());
    // While the asynchronous link lives, the blocking transport does not
    // connect on this thread either.
    EXPECT_THROW(zem::dbus::ConnectCore(), kiv::EKivError);
}

TEST_F(CoreLinkTest, ListsEveryAnsweringModuleAndSaysWhyTheOthersAreMissing) {
    auto core = StartCore(PrivateBus());
    // This process's own module, asked without the bus.
    auto own = kiv::Make<TZemDeveloper>(zem::DeveloperTypeLib());
    link->Start();
    ASSERT_TRUE(WaitForState(TState::Linked));
    ASSERT_TRUE(zem::dbus::Publish(zem::dbus::DeveloperModulePath, own).ok());
    // A client that registers a path it does not serve, before and after ours.
    QDBusConnection careless = RawConnection("careless");
    careless.call(CoreList("AddModule", {PathArg("/fake")}));
    EXPECT_TRUE(Add(zem::dbus::DeveloperModulePath).get());
    careless.call(CoreList("AddModule", {PathArg("/fake/too")}));

    const zem::dbus::TModuleListing listing = List(2000);
    EXPECT_EQ(listing.Error, "");
    EXPECT_EQ(listing.Count, 3);
    ASSERT_EQ(listing.Modules.size(), 3u);
    const std::string self = zem::dbus::UniqueName();
    const std::string stranger = careless.baseService().toStdString();
    EXPECT_EQ(listing.Modules[1], (zem::dbus::TListedModule{self, zem::dbus::DeveloperModulePath,
                                                            "Deleloper", true, ""}));
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(listing.Modules[i].Owner, stranger) << i;
        EXPECT_FALSE(listing.Modules[i].Answered) << i;
        EXPECT_NE(listing.Modules[i].Error.find("org.freedesktop.DBus.Error"), std::string::npos)
            << listing.Modules[i].Error;
    }
    zem::dbus::Unpublish(zem::dbus::DeveloperModulePath);
}

TEST_F(CoreLinkTest, AHungCoreCostsOneDeadlinePerAction) {
    auto core = StartCore(PrivateBus());
    link->Start();
    ASSERT_TRUE(WaitForState(TState::Linked));
    core->Signal(SIGSTOP);
    qint64 took = 0;
    const zem::dbus::TModuleListing listing = List(400, &took);
    EXPECT_EQ(listing.Error, "The core service did not answer in time");
    EXPECT_GE(took, 350);
    EXPECT_TRUE(Add("/m", 300).failed());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(link->RemoveModuleWithin("/m", 300).failed());
    EXPECT_LT(clock.elapsed(), 2000) << "bounded by its own wait, not by the call timeout";
    core->Signal(SIGCONT);
    // The core answers the calls it got in the meantime, in order; the link goes on.
    EXPECT_EQ(List(2000).Error, "");
}

// A core on a raw connection of this process that claims 2^31 - 1 modules.
class TBoastingCore : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        QDBusMessage reply;
        if (member == QLatin1String("GetModules"))
            reply = message.createReply(
                zem::dbus::ObjectRef(connection.baseService(), QStringLiteral("/boast/Modules")));
        else if (member == QLatin1String("GetCount"))
            reply = message.createReply(INT_MAX);
        else if (member == QLatin1String("GetItem"))
            reply = message.createReply(
                zem::dbus::ObjectRef(connection.baseService(), QStringLiteral("/boast/Module")));
        else if (member == QLatin1String("GetName"))
            reply = message.createReply(QStringLiteral("Boast"));
        else
            return false;
        ++Calls;
        return connection.send(reply);
    }
    int Calls = 0;
};

TEST_F(CoreLinkTest, AnAbsurdCountCostsOneDeadlineAndBoundedWork) {
    QDBusConnection boaster = RawConnection("boaster");
    TBoastingCore fake;
    for (const char* path : {"/org/zem/Core", "/boast/Modules", "/boast/Module"})
        ASSERT_TRUE(boaster.registerVirtualObject(QString::fromLatin1(path), &fake));
    ASSERT_TRUE(boaster.registerService(zem::dbus::CoreService));
    link->Start();
    ASSERT_TRUE(WaitForState(TState::Linked));

    qint64 took = 0;
    const zem::dbus::TModuleListing listing = List(1500, &took);
    EXPECT_EQ(listing.Count, INT_MAX);
    EXPECT_EQ(listing.Modules.size(), static_cast<std::size_t>(zem::dbus::MaxListedModules));
    EXPECT_LE(took, 1500 + 1000);
    EXPECT_LE(fake.Calls, 2 + 2 * zem::dbus::MaxListedModules) << "nothing beyond the cap";
    boaster.unregisterService(zem::dbus::CoreService);
    for (const char* path : {"/org/zem/Core", "/boast/Modules", "/boast/Module"})
        boaster.unregisterObject(QString::fromLatin1(path));
}

// A core whose module list is served on a connection of its own, so that the
// list can leave the bus while the core stays.
class TCoreOfList : public QDBusVirtualObject {
public:
    explicit TCoreOfList(QString list) : list_(std::move(list)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("GetModules"))
            return false;
        return connection.send(
            message.createReply(zem::dbus::ObjectRef(list_, QStringLiteral("/items/Modules"))));
    }

private:
    QString list_;
};

// A list of two modules: asked for the first it answers an error, for the
// second nothing at all.
class TTroubledList : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (member == QLatin1String("GetCount"))
            return connection.send(message.createReply(2));
        if (member != QLatin1String("GetItem"))
            return false;
        if (message.arguments().value(0).toInt() == 0)
            return connection.send(
                message.createErrorReply(QString::fromLatin1(zem::dbus::ErrorFailed), Busy));
        message.setDelayedReply(true); // and never answered
        ++Held;
        return true;
    }
    static inline const QString Busy = QStringLiteral("Модуль занят");
    int Held = 0;
};

TEST_F(CoreLinkTest, AnItemThatAnswersAnErrorKeepsItsTextAndOneThatNeverAnswersIsSilent) {
    TTroubledList list;
    std::optional<TCoreOfList> fake;
    // The connections go before the objects they serve, however the test ends.
    const std::shared_ptr<void> drop(nullptr, [](void*) {
        QDBusConnection::disconnectFromBus(QStringLiteral("troubled list"));
        QDBusConnection::disconnectFromBus(QStringLiteral("listing core"));
    });
    {
        QDBusConnection lister = RawConnection("troubled list");
        ASSERT_TRUE(lister.registerVirtualObject(QStringLiteral("/items/Modules"), &list));
        fake.emplace(lister.baseService());
        QDBusConnection core = RawConnection("listing core");
        ASSERT_TRUE(core.registerVirtualObject(QString::fromLatin1(zem::dbus::CorePath), &*fake));
        ASSERT_TRUE(core.registerService(zem::dbus::CoreService));
    }
    link->Start();
    ASSERT_TRUE(WaitForState(TState::Linked));

    const zem::dbus::TListedModule failed{"", "", "", false, TTroubledList::Busy.toStdString()};
    const zem::dbus::TListedModule silent{};
    // The second item waits out the deadline.
    qint64 took = 0;
    const zem::dbus::TModuleListing listing = List(800, &took);
    EXPECT_EQ(listing.Error, "") << "the core itself answered";
    EXPECT_EQ(listing.Count, 2);
    EXPECT_EQ(listing.Modules, (std::vector<zem::dbus::TListedModule>{failed, silent}));
    EXPECT_LE(took, 800 + 2000);

    // The list leaves the bus while the second item is asked: the bus answers
    // that no reply will come, which is as silent as a deadline.
    std::optional<zem::dbus::TModuleListing> second;
    link->ListModules(30000, [&](zem::dbus::TModuleListing answer) { second = std::move(answer); });
    ASSERT_TRUE(WaitUntil([&] { return list.Held == 2; }));
    QDBusConnection::disconnectFromBus(QStringLiteral("troubled list"));
    ASSERT_TRUE(WaitUntil([&] { return second.has_value(); }, 10000)) << "long before the deadline";
    EXPECT_EQ(second->Modules, (std::vector<zem::dbus::TListedModule>{failed, silent}));
}

// Holds a bus daemon stopped, as a bus that accepted the socket and has not
// answered its handshake yet, until the delay has passed or Release.
class TFrozenBus {
public:
    TFrozenBus(pid_t pid, std::chrono::milliseconds delay) : pid_(pid) {
        ::kill(pid_, SIGSTOP);
        thread_ = std::thread([this, delay] {
            std::unique_lock guard(lock_);
            released_.wait_for(guard, delay, [this] { return release_; });
            ::kill(pid_, SIGCONT);
        });
    }
    ~TFrozenBus() {
        Release();
        thread_.join();
    }
    void Release() {
        {
            std::lock_guard guard(lock_);
            release_ = true;
        }
        released_.notify_all();
    }

private:
    pid_t pid_;
    std::mutex lock_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
};

TEST_F(CoreLinkTest, AnEndDuringTheHandshakeWaitsForItWithinItsDeadline) {
    TTempFolder folder;
    TPrivateBus bus(folder.Path());
    TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    {
        // A handshake of about 200 ms ends within the wait: nothing is left
        // pending, so the process exits as usual.
        const TFrozenBus slow(bus.Pid(), std::chrono::milliseconds(200));
        link->Start();
        link.reset();
        EXPECT_FALSE(TCoreLink::ConnectPending());
    }
    EXPECT_TRUE(WaitUntil([] { return !zem::dbus::UniqueName().empty(); }));
    zem::dbus::Shutdown();

    // One that never finishes costs the end its deadline (half a second), not
    // as long as the bus hangs; the step is left to the exit.
    link = std::make_unique<TCoreLink>();
    TFrozenBus hung(bus.Pid(), std::chrono::seconds(20));
    link->Start();
    QElapsedTimer clock;
    clock.start();
    link.reset();
    const qint64 took = clock.elapsed();
    EXPECT_LT(took, 500 + 3000);
    EXPECT_TRUE(TCoreLink::ConnectPending());
    hung.Release();
    EXPECT_TRUE(WaitUntil([] { return !TCoreLink::ConnectPending(); }, 10000));
    EXPECT_TRUE(WaitUntil([] { return !zem::dbus::UniqueName().empty(); }));
    zem::dbus::Shutdown();
}

TEST_F(CoreLinkTest, TheCoresListChangesAreToldAtMostOncePerGap) {
    auto core = StartCore(PrivateBus());
    int told = 0;
    link->OnModulesChanged = [&] { ++told; };
    link->Start();
    ASSERT_TRUE(WaitForState(TState::Linked));
    QDBusConnection busy = RawConnection("busy");
    for (int i = 0; i < 20; ++i) {
        busy.call(CoreList("AddModule", {PathArg("/busy")}));
        busy.call(CoreList("RemoveModule", {PathArg("/busy")}));
    }
    ASSERT_TRUE(WaitUntil([&] { return told > 0; }));
    WaitUntil([] { return false; }, 3 * TCoreLink::ModulesChangedGapMs);
    EXPECT_LE(told, 3) << "40 changes";
}

} // namespace

namespace {

// Asks the link for the inner module and waits for the answer.
kiv::Result<kiv::Ptr<IZemModule>> AskInner(TCoreLink& link) {
    std::optional<kiv::Result<kiv::Ptr<IZemModule>>> inner;
    link.LinkInner(2000, [&](kiv::Result<kiv::Ptr<IZemModule>> answer) { inner = answer; });
    EXPECT_TRUE(WaitUntil([&] { return inner.has_value(); }, 7000));
    return inner.value_or(kiv::Status::Fail("no answer"));
}

// Sends through the stand-in queue and waits for the outcome.
kiv::Status AddAsync(const kiv::Ptr<IZemMessages>& queue, const std::string& text) {
    const auto async = kiv::Supports<zem::dbus::IAsyncMessages>(queue);
    if (!async)
        return kiv::Status::Fail("not an asynchronous queue");
    std::optional<kiv::Status> added;
    async->AddAsync(text, [&](kiv::Status answer) { added = answer; });
    EXPECT_TRUE(WaitUntil([&] { return added.has_value(); }, 7000));
    return added.value_or(kiv::Status::Fail("no answer"));
}

} // namespace

TEST_F(CoreLinkTest, TheCoresInnerModuleComesAsAStandInThatNeverWaitsOnTheBus) {
    EXPECT_TRUE(AskInner(*link).failed()) << "not linked";
    auto core = StartCore(PrivateBus());
    link->Start();
    ASSERT_TRUE(WaitForState(TState::Linked));
    const kiv::Result<kiv::Ptr<IZemModule>> inner = AskInner(*link);
    ASSERT_TRUE(inner.ok()) << inner.status().message();
    ASSERT_TRUE(inner.get());
    // Answered here: a blocking call on this thread would be refused.
    EXPECT_EQ(inner.get()->GetName().get(), "");
    EXPECT_EQ(inner.get()->GetIdentifier().get(), 0);
    const kiv::Ptr<IZemMessages> queue = inner.get()->GetMessages().get();
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->GetCapacity().get(), 512);
    EXPECT_TRUE(queue->Next().failed()) << "the core reads its queue";

    EXPECT_TRUE(AddAsync(queue, "<task>собрать отчёт</task>").ok());
    const kiv::Status tooLong = AddAsync(queue, "<task>" + std::string(70000, 'x') + "</task>");
    EXPECT_NE(tooLong.message().find("longer than 65536 bytes"), std::string::npos)
        << tooLong.message();

    // The link stops: what is sent now fails at once, nothing waits.
    link->Stop();
    EXPECT_EQ(AddAsync(queue, "<task>late</task>").message(), "No core service is linked");
    link.reset();
    EXPECT_EQ(AddAsync(queue, "<task>later</task>").message(), "No core service is linked");
}

TEST_F(CoreLinkTest, ACoreWithoutInnerModulesOffersNone) {
    auto core = StartCore(PrivateBus(), -1, {"--no-inner"});
    link->Start();
    ASSERT_TRUE(WaitForState(TState::Linked));
    const kiv::Result<kiv::Ptr<IZemModule>> inner = AskInner(*link);
    ASSERT_TRUE(inner.ok()) << inner.status().message();
    EXPECT_FALSE(inner.get());
}
