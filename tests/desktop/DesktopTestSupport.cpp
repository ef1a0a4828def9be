#include "DesktopTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace desktoptest {

QProcessEnvironment CleanEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"ZEM_HOME", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
          "DBUS_STARTER_ADDRESS", "ZEM_CORE_IDLE_TIMEOUT", "XDG_DATA_DIRS"})
        env.remove(QString::fromLatin1(name));
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    return env;
}

TRun RunProgram(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& env, const QString& folder) {
    EnsureApplication();
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    TRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.Out = process.readAllStandardOutput();
    run.Err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.Code = process.exitCode();
    return run;
}

std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        entries.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

QString FindTool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

TPrivateBus::TPrivateBus(const QString& folder, bool standardServiceDirs,
                         const QProcessEnvironment& env) {
    EnsureApplication();
    const QString config = folder + "/bus.conf";
    std::ofstream(config.toStdString())
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << folder.toStdString() << "/bus</listen>\n"
        << (standardServiceDirs ? "  <standard_session_servicedirs/>\n" : "")
        << "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    daemon_.setProcessEnvironment(env);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {"--config-file=" + config, "--nofork", "--print-address"});
    if (!daemon_.waitForStarted(10000))
        return;
    QElapsedTimer waited;
    waited.start();
    while (!daemon_.canReadLine() && waited.elapsed() < 10000)
        daemon_.waitForReadyRead(100);
    address_ = QString::fromLocal8Bit(daemon_.readLine().trimmed());
}

TPrivateBus::~TPrivateBus() {
    Kill();
}

void TPrivateBus::Kill() {
    if (daemon_.state() == QProcess::NotRunning)
        return;
    daemon_.kill();
    daemon_.waitForFinished(10000);
}

void EnsureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_desktop";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

bool WaitForEnd(qint64 pid, int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
    for (;;) {
        QFile file(stat);
        if (!file.open(QIODevice::ReadOnly))
            return true;
        // The state follows the command's closing bracket.
        const QByteArray text = file.readAll();
        const qsizetype bracket = text.lastIndexOf(')');
        if (bracket < 0 || text.mid(bracket + 2, 1) == "Z")
            return true;
        if (waited.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
}

} // namespace desktoptest
