// The window's asynchronous core link for real: a private bus, the built
// zem-core (or a fake core on a raw connection of this process), and what the
// link answers to a core that is missing, comes and goes, hangs, lies about
// its size or lists modules nobody serves.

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

#include <climits>
#include <csignal>
#include <optional>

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
