// A test's private bus starts only the services of the test's own folder: an
// installed copy of the program, whose service file sits where a session bus
// looks, never joins a test.

#include "DesktopTestSupport.h"
#include "TempFolder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <gtest/gtest.h>

#include <filesystem>

using namespace desktoptest;

namespace {

TEST(PrivateBus, ActivatesOnlyTheServicesOfItsOwnFolder) {
    zemtest::EnsureApplication();
    zemtest::TTempFolder temp;
    const std::string marker = temp / "started";
    const std::string starter = temp / "fake-core";
    zemtest::WriteFile(starter, "#!/bin/sh\ntouch '" + marker + "'\n");
    std::filesystem::permissions(starter, std::filesystem::perms::owner_all);
    const std::string service = "[D-BUS Service]\nName=org.zem.Core\nExec=" + starter + "\n";

    // Where an installed copy keeps its service file: the user's data folder
    // (-INSTALL), the system's data folders (cmake --install) and the runtime folder.
    for (const char* folder : {"home/.local/share", "usr/local/share", "usr/share", "runtime"})
        zemtest::WriteFile(temp / folder + "/dbus-1/services/org.zem.Core.service", service);
    zemtest::WriteFile(temp / "own/org.zem.Core.service", service);
    QProcessEnvironment env = CleanEnvironment(QString::fromStdString(temp / "home"));
    env.insert("XDG_DATA_DIRS",
               QString::fromStdString(temp / "usr/local/share:" + temp.Path() + "/usr/share"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(temp / "runtime"));

    struct Row {
        const char* name;
        std::vector<std::string> serviceFolders;
        bool started;
    };
    const Row rows[] = {
        {"installed copies only", {}, false},
        {"its own folder", {temp / "own"}, true},
    };
    for (const Row& row : rows) {
        std::filesystem::remove(marker);
        zemtest::TTempFolder busFolder;
        zemtest::TPrivateBus bus(busFolder.Path(), row.serviceFolders, EnvironmentEntries(env));
        const QString name = QStringLiteral("starter ") + QString::fromStdString(bus.Address());
        QDBusConnection client =
            QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), name);
        ASSERT_TRUE(client.isConnected()) << row.name;
        QDBusMessage start =
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "StartServiceByName");
        start << QStringLiteral("org.zem.Core") << 0u;
        // The bus answers a started service that took no name only when its
        // start times out: the marker tells first.
        const QDBusPendingCall pending = client.asyncCall(start, 30000);
        zemtest::WaitUntil([&] { return pending.isFinished() || std::filesystem::exists(marker); },
                           30000);
        EXPECT_EQ(std::filesystem::exists(marker), row.started) << row.name;
        if (!row.started) {
            ASSERT_TRUE(pending.isFinished()) << row.name;
            EXPECT_EQ(pending.reply().errorName().toStdString(),
                      "org.freedesktop.DBus.Error.ServiceUnknown")
                << row.name;
        }
        QDBusConnection::disconnectFromBus(name);
    }
}

} // namespace
