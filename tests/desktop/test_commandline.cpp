// The command line of the three programs: --version, --help and an unknown
// option answer at once, on the right stream and with the right status, and
// none of them creates anything: not in the working folder, not in the home
// folder and its XDG folders, not beside the program.

#include "DesktopTestSupport.h"
#include "TempFolder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

using namespace desktoptest;

namespace {

struct TCase {
    const char* name;
    QStringList arguments;
    int code;
};

class ProgramCommandLine : public ::testing::TestWithParam<const char*> {
protected:
    TRun RunHere(const QStringList& arguments) {
        return RunProgram(BinDir + "/" + GetParam(), arguments,
                          CleanEnvironment(QString::fromStdString(home.Path())),
                          QString::fromStdString(cwd.Path()));
    }
    void ExpectNothingCreated(const char* what) {
        EXPECT_TRUE(Listing(home.Path()).empty()) << what;
        EXPECT_TRUE(Listing(cwd.Path()).empty()) << what;
        // Without ZEM_HOME the workbench's home is its own (writable) folder.
        for (const char* folder : {"Configs", "Logs"}) {
            if (!hadBeside[folder]) {
                EXPECT_FALSE(std::filesystem::exists(ZEM_BINARY_DIR "/bin/" + std::string(folder)))
                    << what << ": " << folder;
            }
        }
    }

    zemtest::TTempFolder home;
    zemtest::TTempFolder cwd;
    std::map<std::string, bool> hadBeside{
        {"Configs", std::filesystem::exists(ZEM_BINARY_DIR "/bin/Configs")},
        {"Logs", std::filesystem::exists(ZEM_BINARY_DIR "/bin/Logs")}};
};

TEST_P(ProgramCommandLine, VersionHelpAndUnknownOptions) {
    const std::string program = GetParam();

    for (const char* option : {"--version", "-V"}) {
        const TRun run = RunHere({option});
        EXPECT_EQ(run.Code, 0) << option << run.Err.constData();
        EXPECT_EQ(run.Err, "") << option;
        // The name, then the file and product versions of the version block.
        EXPECT_TRUE(run.Out.startsWith((program + " 0.").c_str())) << run.Out.constData();
        EXPECT_TRUE(run.Out.endsWith(" (Zem Developer 0.1.6.0)\n")) << run.Out.constData();
        ExpectNothingCreated(option);
    }

    for (const char* option : {"--help", "-h"}) {
        const TRun run = RunHere({option});
        EXPECT_EQ(run.Code, 0) << option;
        EXPECT_EQ(run.Err, "") << option;
        EXPECT_TRUE(run.Out.startsWith(("Usage: " + program + " ").c_str())) << run.Out.constData();
        EXPECT_TRUE(run.Out.contains("--version")) << option;
        ExpectNothingCreated(option);
    }

    for (const char* option : {"--bogus", "-x", "--help=1"}) {
        const TRun run = RunHere({option, "--version"});
        EXPECT_EQ(run.Code, 2) << option;
        EXPECT_EQ(run.Out, "") << option;
        const QList<QByteArray> lines = run.Err.split('\n');
        ASSERT_GE(lines.size(), 3) << run.Err.constData();
        EXPECT_EQ(lines[0].toStdString(),
                  program + ": unknown option \"" +
                      std::string(option).substr(0, std::string(option).find('=')) + "\"")
            << option;
        EXPECT_TRUE(lines[1].startsWith(("Usage: " + program + " ").c_str())) << option;
        ExpectNothingCreated(option);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLine,
                         ::testing::Values("Zem_Developer", "zem-core", "zem-tasks", "zem-agent",
                                           "zem-run", "zem-lsp"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Switches and existing files are accepted: without a display the program
// gets as far as saying so (status 2 and its one line), not a usage error.
TEST(WorkbenchCommandLine, SwitchesAndFilesAreNoUsageErrors) {
    zemtest::TTempFolder home;
    zemtest::TTempFolder cwd;
    const TRun run = RunProgram(
        BinDir + "/Zem_Developer",
        {"/debug", "-Teach", ZEM_SOURCE_DIR "/examples/Example1.xml", "-style", "Fusion"},
        CleanEnvironment(QString::fromStdString(home.Path())), QString::fromStdString(cwd.Path()));
    EXPECT_EQ(run.Code, 2);
    EXPECT_TRUE(run.Err.contains("no display")) << run.Err.constData();
    EXPECT_FALSE(run.Err.contains("Usage")) << run.Err.constData();
}

// The words of a text as one line: the manual page's requests and escapes left out.
std::string Words(const std::string& text) {
    std::string words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind('.', 0) == 0)
            continue;
        for (std::size_t at = 0; (at = line.find("\\-", at)) != std::string::npos;)
            line.erase(at, 1);
        std::istringstream in(line);
        for (std::string word; in >> word;)
            words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

// --help and the manual page tell the same of a file that is not there.
TEST(WorkbenchCommandLine, HelpAndManualPageSayWhatAMissingFileDoes) {
    zemtest::TTempFolder home;
    const TRun run = RunProgram(BinDir + "/Zem_Developer", {"--help"},
                                CleanEnvironment(QString::fromStdString(home.Path())),
                                QString::fromStdString(home.Path()));
    ASSERT_EQ(run.Code, 0);
    const std::string said =
        "A FILE that does not exist opens in a new empty tab marked \"(new)\", "
        "and the window says so on its \"Сообщения\" page and in the log; "
        "the tab's first save creates the file and says so.";
    EXPECT_NE(Words(run.Out.toStdString()).find(said), std::string::npos) << run.Out.constData();
    const std::string page = zemtest::ReadFile(ZEM_BINARY_DIR "/desktop/man/Zem_Developer.1");
    EXPECT_NE(Words(page).find(said), std::string::npos) << page;
}

} // namespace
