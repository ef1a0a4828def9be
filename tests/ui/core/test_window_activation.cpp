// The window on a session bus that knows the family's services as an install
// writes them: at start the bus brings the core and the tasks service up, the
// window's module is registered and a typed task is added. Without an
// installed core the window settles as it always did. Each test has a bus of
// its own, so this program has its own main.

#include "LogReader.h"
#include "PrivateBus.h"
#include "QtSupport.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "unDBusLink.h"
#include "unKivControl.h"
#include "unMemo.h"
#include "unModulesControl.h"
#include "unUiGuard.h"
#include "zemProgramDeveloper.h"
#include "zemfDeveloper.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace {

using zemtest::WaitUntil;

// Writes NAME.service into `folder` with the install's own script, as
// `cmake --install` writes it, naming the built program.
void InstallServiceFile(const std::string& folder, const std::string& name,
                        const std::string& program) {
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto cmake = zemtest::Spawn(
        {ZEM_CMAKE, "-DZEM_SERVICE_TEMPLATE=" ZEM_SOURCE_DIR "/desktop/" + name + ".service.in",
         "-DZEM_SERVICE_OUTPUT=" + folder + "/written", "-DZEM_SERVICE_PROGRAM=" + program,
         "-DZEM_BINDIR=" ZEM_BINARY_DIR "/bin", "-DZEM_SERVICE_DESTINATION=" + folder, "-P",
         ZEM_SOURCE_DIR "/desktop/InstallServiceFile.cmake"},
        {}, quiet);
    const int status = cmake->Wait();
    ::close(quiet);
    ASSERT_EQ(status, 0) << "cmake -P InstallServiceFile.cmake for " << name;
    ASSERT_TRUE(std::filesystem::exists(folder + "/" + name + ".service"));
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool Ended(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class WindowActivation : public ::testing::Test {
protected:
    // A bus whose service folder holds the installed services named.
    void StartBus(const std::vector<std::pair<std::string, std::string>>& installed) {
        const std::string services = home.Path() + "/services";
        std::filesystem::create_directory(services);
        for (const auto& [name, program] : installed)
            InstallServiceFile(services, name, program);
        bus = std::make_unique<zemtest::TPrivateBus>(busFolder.Path(),
                                                     std::vector<std::string>{services});
        address.emplace("DBUS_SESSION_BUS_ADDRESS", bus->Address());
        // The window's link connects to this test's bus.
        zem::dbus::Shutdown();
        probe = QDBusConnection::connectToBus(QString::fromStdString(bus->Address()),
                                              QStringLiteral("activation-probe"));
    }
    void StartWindow() {
        clock.start();
        window = CreateForm<TfmDeveloperZem>();
        window->Initialize();
    }
    void TearDown() override {
        std::vector<pid_t> services;
        for (const char* name : {"org.zem.Core", "org.zem.Tasks"})
            if (const pid_t pid = OwnerPid(name); pid > 0)
                services.push_back(pid);
        if (window) {
            window->close();
            window->FreeForm();
        }
        zem::dbus::Shutdown();
        QDBusConnection::disconnectFromBus(QStringLiteral("activation-probe"));
        // The services the bus started end with it, before their home goes.
        if (bus)
            bus->Kill();
        for (const pid_t pid : services)
            EXPECT_TRUE(WaitUntil([&] { return Ended(pid); }, 10000)) << pid;
    }

    pid_t OwnerPid(const char* name) {
        if (!probe.isConnected())
            return 0;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        call << QString::fromLatin1(name);
        const QDBusMessage reply = probe.call(call, QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage
                   ? static_cast<pid_t>(reply.arguments().value(0).toUInt())
                   : 0;
    }
    bool HasOwner(const char* name) { return zemtest::NameHasOwner(bus->Address(), name); }
    // The modules the core lists, as "owner path", asked as another client
    // would (their names would be asked of this very process, which does not
    // serve the bus while a blocking call waits).
    QStringList CoreModules() {
        QStringList modules;
        auto ask = [&](const char* member, const QVariantList& args = {}) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.zem.Core"), QStringLiteral("/org/zem/Core/Modules"),
                QStringLiteral("org.zem.ModuleList"), QString::fromLatin1(member));
            call.setArguments(args);
            return probe.call(call, QDBus::Block, 2000);
        };
        const int count = ask("GetCount").arguments().value(0).toInt();
        for (int i = 0; i < count; ++i) {
            const QDBusMessage item = ask("GetItem", {i});
            if (item.type() != QDBusMessage::ReplyMessage)
                continue;
            const auto [owner, path] = zemtest::ObjectRefOf(item);
            modules << owner + ' ' + path;
        }
        return modules;
    }
    std::vector<std::string> LogBodies() const {
        return zemtest::ReadLogBodies(window->Workbench->Developer->LogFileName);
    }
    bool Logged(const std::string& line) const {
        const std::vector<std::string> bodies = LogBodies();
        return std::find(bodies.begin(), bodies.end(), line) != bodies.end();
    }
    // Types a task on the Tasks page; the answer line once it has come.
    std::string Type(const QString& task) {
        TAITasksControl& tasks = *window->TasksControl;
        const std::size_t before = tasks.OutputMemo->Lines().size();
        tasks.InputMemo->insertPlainText(task);
        QTest::keyClick(tasks.InputMemo, Qt::Key_Return);
        EXPECT_TRUE(WaitUntil([&] { return tasks.OutputMemo->Lines().size() >= before + 2; }));
        return tasks.OutputMemo->Lines().size() >= 2 ? tasks.OutputMemo->Line(1) : "";
    }

    zemtest::TTempFolder home;
    zemtest::TTempFolder busFolder;
    // The services the bus starts keep their files here too.
    zemtest::TScopedEnv zemHome{"ZEM_HOME", home.Path() + "/"};
    std::unique_ptr<zemtest::TPrivateBus> bus;
    std::optional<zemtest::TScopedEnv> address;
    QDBusConnection probe{QString()};
    TfmDeveloperZem* window = nullptr;
    QElapsedTimer clock;
};

TEST_F(WindowActivation, AtStartTheBusBringsTheInstalledCoreAndTasksServiceUp) {
    StartBus({{"org.zem.Core", "zem-core"}, {"org.zem.Tasks", "zem-tasks"}});
    ASSERT_FALSE(HasOwner("org.zem.Core"));
    StartWindow();
    // A loaded machine may start the core slowly: the figure is printed, not
    // asserted.
    ASSERT_TRUE(
        WaitUntil([&] { return window->Workbench->LinkState() == TZemLinkState::Linked; }, 30000));
    const qint64 linkedMs = clock.elapsed();
    std::printf("start to the core linked: %lld ms\n", static_cast<long long>(linkedMs));
    RecordProperty("CoreLinkedMs", static_cast<int>(linkedMs));
    EXPECT_TRUE(HasOwner("org.zem.Core"));

    // The module is registered, and the core hands the window its queue.
    const QString ownModule =
        QString::fromStdString(zem::dbus::UniqueName() + " " + zem::dbus::DeveloperModulePath);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return !window->Workbench->Refreshing() && CoreModules().contains(ownModule) &&
                   window->Workbench->Developer->CoreClient &&
                   window->Workbench->Developer->CoreClient->Inner;
        },
        20000));
    // The modules tree lists the core's modules, the window's own among them.
    EXPECT_TRUE(WaitUntil([&] {
        const QTreeWidgetItem* group = window->ObjectTree->topLevelItem(0);
        for (int i = 0; group && i < group->childCount(); ++i)
            if (group->child(i)->text(0) == QStringLiteral("Deleloper"))
                return true;
        return false;
    }));
    EXPECT_TRUE(window->Modules->StatusLabel()->text().startsWith(QStringLiteral("Ядро: ")));
    EXPECT_NE(window->Modules->StatusLabel()->text(), QStringLiteral("Ядро: не запущено"));
    // The Tasks page attached to the service the bus started for it: no task
    // has asked the service anything yet.
    EXPECT_TRUE(WaitUntil([&] { return window->TasksControl->Attached(); }, 30000));

    EXPECT_EQ(Type(QStringLiteral("собрать отчёт")), "Задание добавлено");
    EXPECT_TRUE(Logged("Задание добавлено"));
    EXPECT_FALSE(Logged("Ядро Zem не запущено"));
}

TEST_F(WindowActivation, WithoutAnInstalledCoreTheWindowSaysItIsNotRunning) {
    StartBus({{"org.zem.Tasks", "zem-tasks"}});
    StartWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->Workbench->LinkState() == TZemLinkState::NoCore; }));
    EXPECT_EQ(window->Modules->StatusLabel()->text(), QStringLiteral("Ядро: не запущено"));
    EXPECT_FALSE(HasOwner("org.zem.Core"));
    // The tasks service, installed, comes up all the same.
    EXPECT_TRUE(WaitUntil([&] { return window->TasksControl->Attached(); }, 30000));
    ASSERT_TRUE(WaitUntil([&] {
        return window->Workbench->Developer->CoreClient &&
               !window->Workbench->Developer->CoreClient->Inner;
    }));
    EXPECT_EQ(Type(QStringLiteral("отчёт")), "Задание не добавлено");
    EXPECT_TRUE(Logged("Причина: ядро не запущено"));
    EXPECT_EQ(window->Workbench->LinkState(), TZemLinkState::NoCore) << "nobody started a core";
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kiv::ui::TZemApplication app(argc, argv);
    kiv::ui::SetErrorPresenter([](QWidget*, const QString& text) {
        ADD_FAILURE() << "handler error: " << text.toStdString();
    });
    return RUN_ALL_TESTS();
}
