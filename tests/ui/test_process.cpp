// The built program as a user starts it: in an empty home folder, ended by a
// signal, and with the INSTALL switch.

#include "LogReader.h"
#include "TempFolder.h"
#include "unDocuments.h"
#include "unFormat.h"
#include "unXml3.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the built Zem_Developer binary as a child process, with ZEM_HOME set to a temporary folder,
// an offscreen platform and an unreachable session bus. Afterwards the tests read back what it
// left: the log under Logs through ReadLogBodies, and the XML configuration under Configs through
// TKivXmlDocument. Each run polls the log until the tasks page's attach line appears, then sends a
// signal and expects a normal exit with code 0. RunUntilUpThenTerminate and RunAndEnd wrap that
// start, wait and SIGTERM. RunAndEnd can also run the program as uid 65534 through setpriv and let
// a test change files while the window is up.
const QString Program = QStringLiteral(ZEM_BINARY_DIR "/bin/Zem_Developer");

QProcessEnvironment ProgramEnvironment(const QString& home) {
    // The system environment is copied so that PATH and sanitizer options reach the program.
    // ZEM_HOME gets a trailing slash, and the bus address names a path that does not exist.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEM_HOME", home + "/");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-test-bus");
    return env;
}

// The log file's lines without their time stamps and type words.
std::vector<std::string> LogBodies(const QString& path) {
    return zemtest::ReadLogBodies(path.toStdString());
}

// Only whole lines count as a match, never substrings.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The parameter is the number of the signal to send.
class ProgramProcess : public ::testing::TestWithParam<int> {};

// Each of SIGTERM, SIGINT and SIGHUP must end the program normally with code 0. Before exiting it
// saves a configuration holding the FormMain values 0, 640x420 and 70 and a Tasks element. Its log
// starts with a rule and the start line and ends with the detach line.
TEST_P(ProgramProcess, SignalClosesTheWindowInOrder) {
    QTemporaryDir home;
    const QString log = home.path() + "/Logs/Zem_Developer.log";
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(home.path()));
    program.start(Program, {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // The window is up once its last page has reported.
    QElapsedTimer waited;
    waited.start();
    // The log is read again on each pass. The loop fails after 30 s, or at once if the program has
    // stopped, printing its standard error.
    while (!Contains(LogBodies(log), "Присоединение к объекту работы с заданиями")) {
        ASSERT_LT(waited.elapsed(), 30000) << "the window did not come up";
        ASSERT_EQ(program.state(), QProcess::Running)
            << program.readAllStandardError().toStdString();
        QThread::msleep(50);
    }
    ::kill(static_cast<pid_t>(program.processId()), GetParam());
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    // The home started empty, so this file exists only because the program saved it while ending.
    TKivXmlDocument opener((home.path() + "/Configs/Zem_Developer.config").toStdString(), "Config");
    opener.Open();
    const kiv::Ptr<IXMLNode> root = opener.Document->DocumentElement();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->NodeName(), "Config");
    const kiv::Ptr<IXMLNode> form = root->FindElement("FormMain");
    ASSERT_TRUE(form);
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(form, "WindowState", -1), 0);
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(form, "Width", -1), 640);
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(form, "Height", -1), 420);
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(form, "MessagesHeight", -1), 70);
    EXPECT_TRUE(root->FindElement("Tasks"));

    const std::vector<std::string> bodies = LogBodies(log);
    ASSERT_GE(bodies.size(), 3u);
    // The first log body is a rule of 63 '=' characters.
    EXPECT_EQ(bodies[0], std::string(63, '='));
    EXPECT_EQ(bodies[1], "Инициализация программы");
    EXPECT_EQ(bodies.back(), "Отсоединение от ядра Zem");
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramProcess, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             // The last branch covers SIGHUP, the only value left.
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

// Starts the program, waits until its window is up, then ends it with SIGTERM;
// what it said on standard error goes to `err` when given.
void RunUntilUpThenTerminate(const QString& home, const QStringList& arguments,
                             const QString& workingFolder = {}, QByteArray* err = nullptr) {
    const QString log = home + "/Logs/Zem_Developer.log";
    // The same home's log keeps lines from earlier runs. Counting attach lines and waiting for the
    // count to pass `before` therefore tells this run's window apart from an earlier run's.
    const auto ups = [&] {
        const std::vector<std::string> bodies = LogBodies(log);
        return std::count(bodies.begin(), bodies.end(),
                          "Присоединение к объекту работы с заданиями");
    };
    const auto before = ups();
    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(home);
    env.insert("XDG_DATA_HOME", home + "/data"); // where a taken switch would install
    program.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        program.setWorkingDirectory(workingFolder);
    program.start(Program, arguments);
    ASSERT_TRUE(program.waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    while (ups() == before) {
        ASSERT_LT(waited.elapsed(), 30000) << "the window did not come up";
        ASSERT_EQ(program.state(), QProcess::Running)
            << program.readAllStandardError().toStdString();
        QThread::msleep(50);
    }
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    // Standard error is read once, after the end, and serves both the failure message and `err`.
    const QByteArray said = program.readAllStandardError();
    EXPECT_EQ(program.exitCode(), 0) << said.toStdString();
    if (err)
        *err = said;
}

// The tabs the configuration keeps, by their paths ("" for none), and the
// active one's.
std::vector<std::string> KeptTabPaths(const QString& home, std::string* active = nullptr) {
    TKivXmlDocument opener((home + "/Configs/Zem_Developer.config").toStdString(), "Config");
    opener.Open();
    const kiv::Ptr<IXMLNode> documents =
        opener.Document->DocumentElement()->FindElement("Documents");
    std::vector<std::string> paths;
    const int count = TKivXmlNode::ReadIntegerDef(documents, "Count", 0);
    const int shown = TKivXmlNode::ReadIntegerDef(documents, "Active", -1);
    for (int i = 0; i < count; ++i) {
        const kiv::Ptr<IXMLNode> tab = documents->FindElement("Tab" + std::to_string(i));
        paths.push_back(TKivXmlNode::ReadStringDef(tab, "Path", ""));
        if (active && i == shown)
            *active = paths.back();
    }
    return paths;
}

// The first run opens the file given as an argument. The second run has no arguments, and the
// configuration it saves must still keep three tabs, with the one at Active holding the file's
// path.
TEST(ProgramFiles, AFileArgumentComesBackActiveAfterASignalAndARestart) {
    QTemporaryDir home;
    const QString file = home.path() + "/a.zem";
    {
        QFile program(file);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("<program name=\"a\"/>\n");
    }
    RunUntilUpThenTerminate(home.path(), {file});
    EXPECT_TRUE(Contains(LogBodies(home.path() + "/Logs/Zem_Developer.log"),
                         "Opened \"" + file.toStdString() + "\""));
    RunUntilUpThenTerminate(home.path(), {});

    TKivXmlDocument opener((home.path() + "/Configs/Zem_Developer.config").toStdString(), "Config");
    opener.Open();
    const kiv::Ptr<IXMLNode> documents =
        opener.Document->DocumentElement()->FindElement("Documents");
    ASSERT_TRUE(documents);
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(documents, "Count", -1), 3);
    const int active = TKivXmlNode::ReadIntegerDef(documents, "Active", -1);
    const kiv::Ptr<IXMLNode> tab = documents->FindElement("Tab" + std::to_string(active));
    ASSERT_TRUE(tab);
    EXPECT_EQ(TKivXmlNode::ReadStringDef(tab, "Path", ""), file.toStdString());
}

// Arguments as a desktop editor takes them: a name that is not there (a bare
// INSTALL is no switch) gets a tab on that path, said in the log, and nothing
// is created; what
// cannot be opened is reported in the window, and the others still open.
TEST(ProgramFiles, ArgumentsOpenInTheWindowAsADesktopEditorDoes) {
    QTemporaryDir home;
    QTemporaryDir cwd;
    const QString here = cwd.path();
    // The FIFO is created in the working folder; mkfifo gives 0 on success.
    ASSERT_EQ(::mkfifo((here + "/pipe.zem").toLocal8Bit().constData(), 0644), 0);
    ASSERT_TRUE(QDir(here).mkdir("folder"));
    const QString good = here + "/good.zem";
    {
        QFile program(good);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("<program name=\"good\"/>\n");
    }
    struct Row {
        const char* name;
        QString argument;
        QString path;
        const char* reported; // nullptr: a tab on the path
    };
    // Relative arguments resolve against `here`, because it becomes the program's working folder.
    const Row rows[] = {
        {"INSTALL bare", "INSTALL", here + "/INSTALL", nullptr},
        {"a missing file", "no-such.zem", here + "/no-such.zem", nullptr},
        {"a FIFO", here + "/pipe.zem", here + "/pipe.zem", "it is not a regular file"},
        {"a folder", "folder", here + "/folder", "it is a folder"},
    };
    QStringList arguments;
    for (const Row& row : rows)
        arguments << row.argument;
    // The good file is added last and is expected to be the active tab.
    arguments << good;
    QByteArray err;
    RunUntilUpThenTerminate(home.path(), arguments, here, &err);

    const std::vector<std::string> bodies = LogBodies(home.path() + "/Logs/Zem_Developer.log");
    std::string active;
    const std::vector<std::string> tabs = KeptTabPaths(home.path(), &active);
    const auto hasTab = [&](const QString& path) {
        return std::find(tabs.begin(), tabs.end(), path.toStdString()) != tabs.end();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QFileInfo info(row.path);
        if (!row.reported) {
            EXPECT_TRUE(hasTab(row.path));
            // exists() follows links and is false for a dangling one, so a link is checked
            // separately.
            EXPECT_FALSE(info.exists() || info.isSymLink()) << "created before any save";
            // The expected line is kiv::Format of TDocuments::TextMissingFile, with the path as
            // its one argument.
            EXPECT_TRUE(Contains(
                bodies, kiv::Format(TDocuments::TextMissingFile, {row.path.toStdString()})))
                << "not said";
            continue;
        }
        EXPECT_FALSE(hasTab(row.path));
        const std::string said = "Cannot open \"" + row.path.toStdString() + "\": " + row.reported;
        EXPECT_TRUE(Contains(bodies, said));
        // Each failure is also expected on standard error, prefixed "Zem_Developer: ".
        EXPECT_TRUE(err.contains(QByteArray::fromStdString("Zem_Developer: " + said)))
            << err.toStdString();
    }
    EXPECT_TRUE(Contains(bodies, "Opened \"" + good.toStdString() + "\""));
    EXPECT_EQ(active, good.toStdString());
    // RunUntilUpThenTerminate points XDG_DATA_HOME at home/data, so the bare INSTALL must not
    // create that folder.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/data")) << "INSTALL installed nothing";
}

// The dash and slash spellings are each tried. Each must end by itself with code 0, without a
// signal, and leave the home empty.
TEST(ProgramInstall, CreatesNothingAndEndsAtOnce) {
    QTemporaryDir home;
    QTemporaryDir data; // the per-user desktop files go here, not into the user's
    QProcessEnvironment env = ProgramEnvironment(home.path());
    env.insert("XDG_DATA_HOME", data.path());
    for (const char* install : {"-INSTALL", "/install"}) {
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(Program, {QString::fromLatin1(install)});
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        // The home is checked after each spelling, so a folder left by the first run would fail
        // the first check.
        EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }
}

TEST(ProgramWithoutDisplay, SaysHowToGetOneAndCreatesNothing) {
    QTemporaryDir home;
    QProcessEnvironment env = ProgramEnvironment(home.path());
    // With no platform and no display variable set, the program must exit with code 2 and print
    // one line naming xvfb-run.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(Program, {});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 2);
    // The output is trimmed first so that a trailing newline does not give an empty second
    // element.
    const QList<QByteArray> lines = program.readAllStandardError().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("xvfb-run"));
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST(ProgramHelp, NamesTheHomeFolder) {
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(home.path()));
    program.start(Program, {"--help"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
    // The help text must name the Configs folder under this home, and printing it creates nothing
    // there.
    EXPECT_TRUE(program.readAllStandardOutput().contains(home.path().toLocal8Bit() + "/Configs/"));
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

// The program as a user who is not root runs it: permissions count. A run
// waits until `ready` answers true (or the program ends), then ends it with
// SIGTERM; the answer is false when it could not be run so.
struct TRun {
    QString home;          // ZEM_HOME
    QString workingFolder; // "" for the test's own
    bool asNobody = false; // through setpriv, as the user nobody
    std::function<bool(const QProcess&, const QByteArray& err)> ready;
    std::function<void()> beforeEnd; // what happens to the files while the window is up
    // This stays -1 if an assertion stops RunAndEnd before the program's end.
    int exitCode = -1;
    QByteArray err;
};

void RunAndEnd(TRun& run) {
    QProcessEnvironment env = ProgramEnvironment(run.home);
    // HOME is the same folder, and XDG_RUNTIME_DIR is removed so that the test user's runtime
    // folder is not handed to the program.
    env.insert("HOME", run.home);
    env.remove("XDG_RUNTIME_DIR");
    QProcess program;
    program.setProcessEnvironment(env);
    if (!run.workingFolder.isEmpty())
        program.setWorkingDirectory(run.workingFolder);
    if (run.asNobody)
        program.start(QStringLiteral("setpriv"),
                      {"--reuid=65534", "--regid=65534", "--clear-groups", "--", Program});
    else
        program.start(Program, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    // The loop ends when `ready` answers true or the program stops. waitForReadyRead(50) both
    // paces the loop and lets standard error collect in run.err, which `ready` can inspect.
    while (program.state() == QProcess::Running && !run.ready(program, run.err)) {
        ASSERT_LT(waited.elapsed(), 30000) << "the window did not come up: " << run.err.data();
        program.waitForReadyRead(50);
        run.err += program.readAllStandardError();
    }
    // A program that ended before it was ready fails here, showing what it said.
    ASSERT_EQ(program.state(), QProcess::Running) << run.err.data();
    if (run.beforeEnd)
        run.beforeEnd();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    run.err += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    run.exitCode = program.exitCode();
}

bool WindowIsUp(const QString& log) {
    return Contains(LogBodies(log), "Присоединение к объекту работы с заданиями");
}

// Without a configuration file it can use, the program starts all the same,
// says once which file and why, and saves nothing over it.
TEST(ProgramFaults, StartsWithoutAUsableConfiguration) {
    for (const std::string name :
         {"a folder in its place", "a read-only home", "a short relative home"}) {
        SCOPED_TRACE(name);
        QTemporaryDir temp;
        TRun run;
        run.home = temp.path();
        QString config = temp.path() + "/Configs/Zem_Developer.config";
        std::string cause; // "" for a configuration that works
        if (name == "a folder in its place") {
            ASSERT_TRUE(QDir().mkpath(config));
            cause = "Cannot write \"" + config.toStdString() + "\": Is a directory";
        } else if (name == "a read-only home") {
            ::chmod(temp.path().toLocal8Bit().constData(), 0555);
            run.asNobody = true;
            cause = "Cannot create the folder \"" + temp.path().toStdString() +
                    "/Configs\": Permission denied";
        } else {
            run.home = QStringLiteral("ab");
            run.workingFolder = temp.path();
            config = temp.path() + "/ab/Configs/Zem_Developer.config";
        }
        // The log sits beside Configs under the same home, which for "ab" means under temp/ab.
        const QString log = QFileInfo(config).path() + "/../Logs/Zem_Developer.log";
        const std::string said = "The configuration \"" + config.toStdString() +
                                 "\" cannot be used: " + cause +
                                 "; the settings of this run are kept in memory and not saved";
        run.ready = [&](const QProcess&, const QByteArray& err) {
            // A home the program cannot write has no log to watch.
            return name == "a read-only home" ? err.contains("cannot be used") : WindowIsUp(log);
        };
        RunAndEnd(run);
        ::chmod(temp.path().toLocal8Bit().constData(), 0700);
        EXPECT_EQ(run.exitCode, 0) << run.err.data();
        if (cause.empty()) {
            EXPECT_FALSE(run.err.contains("cannot be used")) << run.err.data();
            TKivXmlDocument opener(config.toStdString(), "Config");
            opener.Open();
            EXPECT_TRUE(opener.Document->DocumentElement()->FindElement("FormMain"));
            continue;
        }
        // The message must appear exactly once on standard error.
        EXPECT_EQ(run.err.count(QByteArray("Zem_Developer: " + QByteArray::fromStdString(said))), 1)
            << run.err.data();
        if (name == "a folder in its place") {
            const std::vector<std::string> bodies = LogBodies(log);
            EXPECT_EQ(std::count(bodies.begin(), bodies.end(), said), 1);
            EXPECT_TRUE(QFileInfo(config).isDir());
        } else {
            EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
        }
    }
}

// A configuration that cannot be saved when the window closes (the home made
// read-only meanwhile) is said on standard error and in the log, and the file
// keeps what it held.
TEST(ProgramFaults, FailedSaveAtExitIsSaid) {
    QTemporaryDir temp;
    const std::string home = temp.path().toStdString();
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const std::string configs = home + "/Configs";
    const std::string config = configs + "/Zem_Developer.config";
    const QString log = temp.path() + "/Logs/Zem_Developer.log";
    std::string before;
    TRun run;
    run.home = temp.path();
    run.asNobody = true;
    run.ready = [&](const QProcess&, const QByteArray&) { return WindowIsUp(log); };
    run.beforeEnd = [&] {
        ::chmod(config.c_str(), 0444);
        ::chmod(configs.c_str(), 0555);
        before = zemtest::ReadFile(config);
    };
    RunAndEnd(run);
    ::chmod(configs.c_str(), 0755);
    EXPECT_EQ(run.exitCode, 0);
    const std::string text = "The configuration was not saved: Cannot write \"" + home +
                             "/Configs/Zem_Developer.config\": Permission denied";
    EXPECT_TRUE(run.err.contains(QByteArray::fromStdString("Zem_Developer: " + text)))
        << run.err.data();
    const std::vector<std::string> bodies = LogBodies(log);
    EXPECT_TRUE(Contains(bodies, "Ошибка на шаге завершения \"Финализация программы\": " + text))
        << "the log ends with " << (bodies.empty() ? "nothing" : bodies.back());
    // A non-empty `before` shows that the configuration was written while the window was up.
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(zemtest::ReadFile(config), before);
}

// On a display a box waits for a click that never comes. A termination
// signal closes it and ends the program with its usual closing steps: a box
// during the start (a tab the configuration keeps is a folder) and one in the
// closing steps (the configuration made read-only meanwhile).
TEST(ProgramOnADisplay, ASignalEndsItWhileABoxIsUp) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    // Without xvfb-run the test is skipped, not failed.
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup.sh installs it)";
    struct Row {
        const char* name;
        bool atExit;
    };
    for (const Row row : {Row{"a box during the start", false}, Row{"a box at exit", true}}) {
        SCOPED_TRACE(row.name);
        QTemporaryDir temp;
        const QString home = temp.path();
        const QString configs = home + "/Configs";
        const QString config = configs + "/Zem_Developer.config";
        const QString log = home + "/Logs/Zem_Developer.log";
        const QString folder = home + "/folder";
        if (row.atExit) {
            // At exit the program runs as uid 65534, so the home must be writable by it for the
            // start to save its configuration.
            ASSERT_EQ(::chown(home.toLocal8Bit().constData(), 65534, 65534), 0);
        } else {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QDir().mkpath(configs));
            QFile file(config);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The start case gets a configuration whose single tab points at a folder, which the
            // program cannot open as a document.
            file.write("<?xml version=\"1.0\"?>\n<Config><Documents><Count>1</Count><Active>0"
                       "</Active><Tab0><Name>folder</Name><Path>" +
                       folder.toUtf8() + "</Path></Tab0></Documents></Config>\n");
        }
        QProcessEnvironment env = ProgramEnvironment(home);
        // A real X platform replaces offscreen so that boxes are shown.
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", home);
        env.remove("XDG_RUNTIME_DIR");
        // The display's own libraries keep memory until exit; that is not ours.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        // The shell says the program's process id, then becomes the program;
        // the server takes clients of any user.
        QStringList command = {
            "-a", "-s", "-ac -screen 0 1024x768x24", "sh", "-c", "echo $$; exec \"$@\"", "sh"};
        // setpriv goes between the shell and the program. The shell execs setpriv, which execs the
        // program, so the echoed id stays the program's.
        if (row.atExit)
            command << "setpriv"
                    << "--reuid=65534"
                    << "--regid=65534"
                    << "--clear-groups"
                    << "--";
        command << Program;
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(xvfb, command);
        ASSERT_TRUE(program.waitForStarted(10000));
        QByteArray out;
        QByteArray err;
        // The result is an AssertionResult so that a failing ASSERT prints `what` with the
        // standard error. It fails after 60 s, or once the process stops.
        const auto waitFor = [&](const std::function<bool()>& ready, const char* what) {
            QElapsedTimer waited;
            waited.start();
            while (!ready()) {
                if (waited.elapsed() > 60000 || program.state() != QProcess::Running)
                    return ::testing::AssertionFailure() << what << ": " << err.toStdString();
                program.waitForReadyRead(50);
                out += program.readAllStandardOutput();
                err += program.readAllStandardError();
            }
            return ::testing::AssertionSuccess();
        };
        ASSERT_TRUE(waitFor([&] { return out.contains('\n'); }, "no process id"));
        // The first stdout line is the shell's $$, which after exec is the program's pid. That
        // process, not xvfb-run's, receives the signal.
        const pid_t pid = out.left(out.indexOf('\n')).trimmed().toInt();
        ASSERT_GT(pid, 0) << out.toStdString();

        const std::string startBox =
            "Cannot open \"" + folder.toStdString() + "\": " + "it is a folder";
        if (row.atExit) {
            // At exit the files are made read-only only once the window is up, so the start itself
            // saves normally.
            ASSERT_TRUE(waitFor([&] { return WindowIsUp(log); }, "the window did not come up"));
            ::chmod(config.toLocal8Bit().constData(), 0444);
            ::chmod(configs.toLocal8Bit().constData(), 0555);
        } else {
            ASSERT_TRUE(waitFor([&] { return Contains(LogBodies(log), startBox); },
                                "the start's error was not logged"));
            QThread::msleep(1000); // the box comes up right after its log line
        }
        QElapsedTimer ending;
        ending.start();
        ::kill(pid, SIGTERM);
        const bool ended = program.waitForFinished(60000);
        const qint64 took = ending.elapsed();
        ::chmod(configs.toLocal8Bit().constData(), 0755);
        if (!ended) {
            ::kill(pid, SIGKILL);
            program.waitForFinished(10000);
        }
        ASSERT_TRUE(ended) << "still running a minute after the signal";
        err += program.readAllStandardError();
        std::printf("[ measured ] %s: ended %lld ms after SIGTERM\n", row.name,
                    static_cast<long long>(took));
        // The program must end within 5 s even while a box waits for a click.
        EXPECT_LT(took, 5000);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << err.toStdString();

        // The closing steps' lines end the log, the failed save's after them.
        std::vector<std::string> last = {"Отсоединение от ядра Zem"};
        if (row.atExit)
            last.push_back("Ошибка на шаге завершения \"Финализация программы\": The "
                           "configuration was not saved: Cannot write \"" +
                           config.toStdString() + "\": Permission denied");
        const std::vector<std::string> bodies = LogBodies(log);
        ASSERT_GE(bodies.size(), last.size());
        // The last entries of the log must equal `last` exactly, in order.
        EXPECT_EQ(
            std::vector<std::string>(bodies.end() - static_cast<long>(last.size()), bodies.end()),
            last);
        if (row.atExit)
            EXPECT_TRUE(err.contains("The configuration was not saved")) << err.toStdString();
        else
            EXPECT_TRUE(Contains(bodies, startBox));
    }
}

} // namespace
