// The INSTALL switch: the per-user menu entry, icon and bus services of this
// build, all or nothing, and never a "Configs" or "Logs" folder.

#include "DesktopTestSupport.h"
#include "TempFolder.h"
#include "zemInstall.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>

using namespace desktoptest;

namespace {

// The whole expected listing of ~/.local/share after an install: each intermediate folder is
// listed as well as the four files, so any extra or missing entry under the data folder fails the
// comparison.
const std::vector<std::string> InstalledFiles = {
    "applications",
    "applications/org.zem.Developer.desktop",
    "dbus-1",
    "dbus-1/services",
    "dbus-1/services/org.zem.Core.service",
    "dbus-1/services/org.zem.Tasks.service",
    "icons",
    "icons/hicolor",
    "icons/hicolor/scalable",
    "icons/hicolor/scalable/apps",
    "icons/hicolor/scalable/apps/org.zem.Developer.svg"};

// HOME and ZEM_HOME point at two separate temporary folders, so the install can only write under
// HOME, and the test can check that ZEM_HOME stays empty. Both spellings of the switch reuse the
// same folders.
TEST(UserInstall, PutsThisBuildIntoTheMenuAndOnTheBus) {
    zemtest::TTempFolder home;
    zemtest::TTempFolder zemHome;
    QProcessEnvironment env = CleanEnvironment(QString::fromStdString(home.Path()));
    env.insert("ZEM_HOME", QString::fromStdString(zemHome.Path()) + "/");
    const std::string data = home / ".local/share";

    // Twice: a second install replaces the first.
    for (const char* install : {"-INSTALL", "/install"}) {
        const TRun run = RunProgram(BinDir + "/Zem_Developer", {install}, env,
                                    QString::fromStdString(home.Path()));
        ASSERT_EQ(run.Code, 0) << run.Err.constData();
        EXPECT_EQ(run.Err, "");
        // Four "installed" lines, one for each file written: the desktop entry, the two service
        // files and the icon. These are the four leaves of InstalledFiles.
        EXPECT_EQ(run.Out.count("Zem_Developer: installed "), 4) << run.Out.constData();
        // After the second spelling runs, the listing is still exactly InstalledFiles, so a
        // reinstall leaves no extra or duplicate entries.
        EXPECT_EQ(Listing(data), InstalledFiles);
        EXPECT_TRUE(Listing(zemHome.Path()).empty()) << "no Configs, no Logs";
    }

    const std::string entry = zemtest::ReadFile(data + "/applications/org.zem.Developer.desktop");
    // %F is the desktop-entry field code for a list of files. The build path is written bare, like
    // the first row of the quoting table.
    EXPECT_NE(entry.find("\nExec=" ZEM_BINARY_DIR "/bin/Zem_Developer %F\n"), std::string::npos)
        << entry;
    // Service files are compared byte for byte, including the trailing newline. Each one names its
    // bus service and a binary in the same bin folder.
    EXPECT_EQ(zemtest::ReadFile(data + "/dbus-1/services/org.zem.Core.service"),
              "[D-BUS Service]\nName=org.zem.Core\nExec=" ZEM_BINARY_DIR "/bin/zem-core\n");
    EXPECT_EQ(zemtest::ReadFile(data + "/dbus-1/services/org.zem.Tasks.service"),
              "[D-BUS Service]\nName=org.zem.Tasks\nExec=" ZEM_BINARY_DIR "/bin/zem-tasks\n");
    EXPECT_EQ(zemtest::ReadFile(data + "/icons/hicolor/scalable/apps/org.zem.Developer.svg"),
              zemtest::ReadFile(ZEM_SOURCE_DIR "/desktop/icons/org.zem.Developer.svg"));
    const QString validate = FindTool("desktop-file-validate");
    // Without the validator, only this last check is skipped; every check above has already run.
    if (validate.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup.sh installs "
                        "desktop-file-utils)";
    const TRun valid = RunProgram(
        validate, {QString::fromStdString(data + "/applications/org.zem.Developer.desktop")}, env,
        QString::fromStdString(home.Path()));
    EXPECT_EQ(valid.Code, 0) << valid.Out.constData() << valid.Err.constData();
}

// The last file cannot be written (its folder's name is taken by a file):
// one line, status 1, and the files and folders already made are gone.
TEST(UserInstall, AFailureInstallsNothing) {
    zemtest::TTempFolder home;
    const std::string data = home / ".local/share";
    // A plain file at the path where the dbus-1 folder must be created makes that folder's
    // creation fail.
    zemtest::WriteFile(data + "/dbus-1", "in the way");
    const TRun run = RunProgram(BinDir + "/Zem_Developer", {"-INSTALL"},
                                CleanEnvironment(QString::fromStdString(home.Path())),
                                QString::fromStdString(home.Path()));
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Out, "");
    // The output is trimmed before splitting, so a trailing newline does not count as a second
    // line.
    const QList<QByteArray> lines = run.Err.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << run.Err.constData();
    EXPECT_TRUE(lines[0].startsWith("Zem_Developer: -INSTALL: cannot create the folder "))
        << lines[0].constData();
    EXPECT_TRUE(lines[0].endsWith("; nothing installed")) << lines[0].constData();
    // Only the blocking file is left: everything the failed install made is removed, and the file
    // it found in the way is not touched.
    EXPECT_EQ(Listing(data), std::vector<std::string>{"dbus-1"});
}

// Paths that need quoting still give entries the desktop and the bus read back.
TEST(UserInstall, ExecWordsQuoteWhatTheReadersWouldSplit) {
    // Each row holds a path, its expected desktop Exec word and its expected service Exec word.
    // For "/x/100%/Zem", the desktop form doubles % to %% inside double quotes, while the
    // single-quoted service form leaves % alone. For "/it's/Z", the service form closes the quote,
    // adds \' and reopens it. For the fourth row, the desktop form escapes $, backslash, double
    // quote and backtick with a backslash and then doubles every backslash again, so $ appears as
    // \\$. A newline gives an empty word for both forms.
    struct {
        const char* path;
        const char* desktop;
        const char* service;
    } const rows[] = {
        {"/opt/zem/bin/Zem_Developer", "/opt/zem/bin/Zem_Developer", "/opt/zem/bin/Zem_Developer"},
        {"/home/a b/Zem_Developer", "\"/home/a b/Zem_Developer\"", "'/home/a b/Zem_Developer'"},
        {"/x/100%/Zem", "\"/x/100%%/Zem\"", "'/x/100%/Zem'"},
        {"/x/$HOME\\\"`/Z", "\"/x/\\\\$HOME\\\\\\\\\\\\\"\\\\`/Z\"", "'/x/$HOME\\\"`/Z'"},
        {"/it's/Z", "\"/it's/Z\"", "'/it'\\''s/Z'"},
        {"/a\nb/Z", "", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zem::DesktopExecWord(row.path), row.desktop) << row.path;
        EXPECT_EQ(zem::ServiceExecWord(row.path), row.service) << row.path;
    }

    const QString validate = FindTool("desktop-file-validate");
    if (validate.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup.sh installs "
                        "desktop-file-utils)";
    zemtest::TTempFolder data;
    const kiv::Result<std::vector<std::string>> result =
        zem::InstallForUser(data.Path(), "/home/a b/$x\\y \"q\"/100%/Zem_Developer");
    ASSERT_EQ(result.status().message(), "");
    const std::vector<std::string> written = result.get();
    ASSERT_EQ(written.size(), 2u) << "no zem-core beside it, so no service file";
    // written[0] is taken to be the desktop entry. The validator runs with the system environment
    // rather than a clean one.
    const TRun valid =
        RunProgram(validate, {QString::fromStdString(written[0])},
                   QProcessEnvironment::systemEnvironment(), QString::fromStdString(data.Path()));
    EXPECT_EQ(valid.Code, 0) << valid.Out.constData() << valid.Err.constData();
}

} // namespace
