// The built program as a user starts it: in an empty home folder, ended by a
// signal, and with the INSTALL switch.

#include "LogReader.h"
#include "unXml3.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString Program = QStringLiteral(ZEM_BINARY_DIR "/bin/Zem_Developer");

QProcessEnvironment ProgramEnvironment(const QString& home) {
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

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class ProgramProcess : public ::testing::TestWithParam<int> {};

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
    EXPECT_EQ(bodies[0], std::string(63, '='));
    EXPECT_EQ(bodies[1], "Инициализация программы");
    EXPECT_EQ(bodies.back(), "Отсоединение от ядра Zem");
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramProcess, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

// Starts the program, waits until its window is up, then ends it with SIGTERM.
void RunUntilUpThenTerminate(const QString& home, const QStringList& arguments) {
    const QString log = home + "/Logs/Zem_Developer.log";
    const auto ups = [&] {
        const std::vector<std::string> bodies = LogBodies(log);
        return std::count(bodies.begin(), bodies.end(),
                          "Присоединение к объекту работы с заданиями");
    };
    const auto before = ups();
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(home));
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
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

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

TEST(ProgramInstall, CreatesNothingAndEndsAtOnce) {
    QTemporaryDir home;
    for (const char* install : {"-INSTALL", "/install"}) {
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(home.path()));
        program.start(Program, {QString::fromLatin1(install)});
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }
}

TEST(ProgramWithoutDisplay, SaysHowToGetOneAndCreatesNothing) {
    QTemporaryDir home;
    QProcessEnvironment env = ProgramEnvironment(home.path());
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(Program, {});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 2);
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
    EXPECT_TRUE(program.readAllStandardOutput().contains(home.path().toLocal8Bit() + "/Configs/"));
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

} // namespace
