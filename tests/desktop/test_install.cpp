// `cmake --install` into a prefix of the test's own: the programs, the guide,
// the menu entry, the icon, the metadata, the MIME type, the manual pages and the D-Bus
// service, checked with the desktop's own validators, and a bus that finds the
// service through $XDG_DATA_DIRS and starts the installed zem-core.

#include "DesktopTestSupport.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "unDBusLink.h"
#include "zemCoreService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace desktoptest;

namespace {

// The suite installs once, into a temporary prefix that all its tests share. SetUp checks the
// install status in every test, so a failed install fails each one with cmake's output.
class InstallTree : public ::testing::Test {
protected:
    // This runs once before the suite's first test. cmake runs in the prefix as its working
    // folder, with the system environment.
    static void SetUpTestSuite() {
        prefix_ = std::make_unique<zemtest::TTempFolder>();
        install_ = RunProgram(QStringLiteral(ZEM_CMAKE),
                              {"--install", ZEM_BINARY_DIR, "--prefix", Prefix()},
                              QProcessEnvironment::systemEnvironment(), Prefix());
    }
    // Releases the prefix folder after the suite's last test.
    static void TearDownTestSuite() { prefix_.reset(); }
    void SetUp() override {
        ASSERT_EQ(install_.Code, 0) << install_.Out.constData() << install_.Err.constData();
    }

    // This is valid only between SetUpTestSuite and TearDownTestSuite, because prefix_ is null
    // outside that span. For example, Installed("bin/zem-run") gives "<prefix>/bin/zem-run".
    static QString Prefix() { return QString::fromStdString(prefix_->Path()); }
    static QString Installed(const char* path) { return Prefix() + "/" + path; }

    // Runs a validator on an installed file; skips when it is not installed.
    static void Validate(const char* tool, const char* package, QStringList arguments) {
        // GTEST_SKIP returns from this helper only. The test is marked skipped, but the caller's
        // later statements still run.
        const QString path = FindTool(tool);
        if (path.isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs " << package
                         << ")";
        const TRun run =
            RunProgram(path, arguments, QProcessEnvironment::systemEnvironment(), Prefix());
        // A validator must exit with 0 and print nothing on standard error, so a warning counts as
        // a failure too.
        EXPECT_EQ(run.Code, 0) << tool << ": " << run.Out.constData() << run.Err.constData();
        EXPECT_EQ(run.Err, "") << tool;
    }

    static inline std::unique_ptr<zemtest::TTempFolder> prefix_;
    static inline TRun install_;
};

TEST_F(InstallTree, HoldsTheProgramsAndTheirDesktopFiles) {
    // The listing holds paths relative to the prefix, which match the expected names exactly.
    const std::vector<std::string> files = Listing(prefix_->Path());
    for (const char* expected : {"bin/Zem_Developer",
                                 "bin/zem-core",
                                 "bin/zem-tasks",
                                 "bin/zem-agent",
                                 "bin/zem-run",
                                 "bin/zem-lsp",
                                 "share/applications/org.zem.Developer.desktop",
                                 "share/metainfo/org.zem.Developer.metainfo.xml",
                                 "share/mime/packages/org.zem.Developer.xml",
                                 "share/dbus-1/services/org.zem.Core.service",
                                 "share/dbus-1/services/org.zem.Tasks.service",
                                 "share/icons/hicolor/scalable/apps/org.zem.Developer.svg",
                                 "share/icons/hicolor/48x48/apps/org.zem.Developer.png",
                                 "share/icons/hicolor/256x256/apps/org.zem.Developer.png",
                                 "share/man/man1/Zem_Developer.1",
                                 "share/man/man1/zem-core.1",
                                 "share/man/man1/zem-run.1",
                                 "share/man/man1/zem-lsp.1",
                                 "share/man/man1/zem-tasks.1",
                                 "share/man/man1/zem-agent.1",
                                 "share/doc/zem-developer/guide.md"})
        EXPECT_TRUE(std::find(files.begin(), files.end(), expected) != files.end()) << expected;
    // The guide F1 shows, as the docs hold it.
    EXPECT_EQ(zemtest::ReadFile(prefix_->Path() + "/share/doc/zem-developer/guide.md"),
              zemtest::ReadFile(ZEM_SOURCE_DIR "/docs/guide.md"));
    // Every program must be installed with its execute bit set.
    for (const char* program : {"bin/Zem_Developer", "bin/zem-core", "bin/zem-tasks",
                                "bin/zem-agent", "bin/zem-run", "bin/zem-lsp"})
        EXPECT_TRUE(QFileInfo(Installed(program)).isExecutable()) << program;
    // The installed program runs from its new place.
    const TRun version = RunProgram(Installed("bin/zem-run"), {"--version"},
                                    QProcessEnvironment::systemEnvironment(), Prefix());
    EXPECT_EQ(version.Code, 0);
    EXPECT_TRUE(version.Out.startsWith("zem-run 0.")) << version.Out.constData();
}

TEST_F(InstallTree, DesktopEntryValidates) {
    Validate("desktop-file-validate", "desktop-file-utils",
             {Installed("share/applications/org.zem.Developer.desktop")});
}

TEST_F(InstallTree, MetadataValidates) {
    Validate("appstreamcli", "appstream",
             {"validate", "--no-net", Installed("share/metainfo/org.zem.Developer.metainfo.xml")});
}

TEST_F(InstallTree, MimeEntryIsWellFormedAndNamesZemPrograms) {
    const QString entry = Installed("share/mime/packages/org.zem.Developer.xml");
    Validate("xmllint", "libxml2-utils", {"--noout", entry});
    const QString update = FindTool("update-mime-database");
    if (update.isEmpty())
        GTEST_SKIP()
            << "update-mime-database is not installed (scripts/setup.sh installs shared-mime-info)";
    // The database built from the entry alone maps *.zem to an XML type.
    zemtest::TTempFolder mime;
    // update-mime-database reads the package files under the packages folder of the database it
    // builds. The folder holds only this entry, so every line in globs2 and subclasses comes from
    // it.
    zemtest::WriteFile(mime / "packages/org.zem.Developer.xml",
                       zemtest::ReadFile(entry.toStdString()));
    const TRun run = RunProgram(update, {QString::fromStdString(mime.Path())},
                                QProcessEnvironment::systemEnvironment(), Prefix());
    ASSERT_EQ(run.Code, 0) << run.Err.constData();
    // globs2 must map the *.zem pattern to the zem MIME type, and subclasses must make that type a
    // kind of application/xml.
    EXPECT_NE(zemtest::ReadFile(mime / "globs2").find("application/x-zem-program:*.zem"),
              std::string::npos);
    EXPECT_NE(
        zemtest::ReadFile(mime / "subclasses").find("application/x-zem-program application/xml"),
        std::string::npos);
}

TEST_F(InstallTree, ServiceFilesStartTheInstalledCoreAndTasksService) {
    // Each service file is compared as whole text. Its Exec line must name the program under the
    // prefix, not the one in the build tree.
    for (const auto& [name, program] :
         {std::pair("org.zem.Core", "zem-core"), std::pair("org.zem.Tasks", "zem-tasks")}) {
        const std::string service =
            zemtest::ReadFile(prefix_->Path() + "/share/dbus-1/services/" + name + ".service");
        EXPECT_EQ(service, std::string("[D-BUS Service]\nName=") + name +
                               "\nExec=" + prefix_->Path() + "/bin/" + program + "\n");
    }
}

TEST_F(InstallTree, ManualPagesTellTheOptions) {
    for (const char* page :
         {"Zem_Developer", "zem-core", "zem-tasks", "zem-agent", "zem-run", "zem-lsp"}) {
        const std::string text =
            zemtest::ReadFile(prefix_->Path() + "/share/man/man1/" + page + ".1");
        // Each page must begin with the roff title request and spell --version with escaped
        // hyphens.
        EXPECT_EQ(text.rfind(".TH ", 0), 0u) << page;
        EXPECT_NE(text.find("\\-\\-version"), std::string::npos) << page;
        EXPECT_EQ(text.find('@'), std::string::npos) << page << ": a placeholder is left";
    }
}

TEST_F(InstallTree, BusActivatesTheInstalledCoreOnTheFirstCall) {
    zemtest::TTempFolder session;
    QProcessEnvironment env = CleanEnvironment(QString::fromStdString(session.Path()));
    env.insert("XDG_DATA_DIRS", Prefix() + "/share");
    // The bus gets the prefix's services folder and an environment whose XDG_DATA_DIRS points into
    // the prefix. The services are then found only there.
    zemtest::TPrivateBus bus(session.Path(), {(Prefix() + "/share/dbus-1/services").toStdString()},
                             EnvironmentEntries(env));
    QDBusConnection client =
        QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "activation-client");
    ASSERT_TRUE(client.isConnected());

    // Nobody started a core: a plain call brings it up.
    const QDBusMessage reply =
        client.call(QDBusMessage::createMethodCall("org.zem.Core", "/org/zem/Core", "org.zem.Core",
                                                   "GetModules"),
                    QDBus::Block, 20000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    // The bus reports the process that owns the name. Its /proc exe link must point at the
    // installed binary.
    QDBusMessage owner =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    owner << QStringLiteral("org.zem.Core");
    const qint64 pid = client.call(owner).arguments().value(0).toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(),
              Installed("bin/zem-core"));

    // The activated core is not a child of the test, so its end is checked by polling its pid
    // after the bus is killed.
    QDBusConnection::disconnectFromBus("activation-client");
    bus.Kill();
    EXPECT_TRUE(WaitForEnd(pid, 10000)) << "the activated zem-core outlived its bus";
}

// The workbench's own link, which looks for an owner before it calls, asks
// the bus to start the core when it has none.
TEST_F(InstallTree, WorkbenchLinkStartsTheCore) {
    zemtest::TTempFolder session;
    QProcessEnvironment env = CleanEnvironment(QString::fromStdString(session.Path()));
    env.insert("XDG_DATA_DIRS", Prefix() + "/share");
    zemtest::TPrivateBus bus(session.Path(), {(Prefix() + "/share/dbus-1/services").toStdString()},
                             EnvironmentEntries(env));
    // The scoped variable points the workbench link at the private bus until the test ends.
    // Shutdown before and after means the link starts and finishes with no connection from this
    // test.
    zemtest::TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    zem::dbus::Shutdown();
    zem::dbus::SetCallTimeout(20000); // a loaded machine may start it slowly
    kiv::Ptr<IZemCore> core;
    EXPECT_NO_THROW(core = zem::dbus::ConnectCore());
    EXPECT_TRUE(core);
    // The core reference is released before the call timeout is set back to the default and the
    // link is shut down, so later tests see the default timeout.
    core = nullptr;
    zem::dbus::SetCallTimeout(zem::dbus::DefaultCallTimeoutMs);
    zem::dbus::Shutdown();
}

} // namespace
