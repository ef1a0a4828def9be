/*
 * Helpers that let desktop tests run programs as child processes and inspect what they leave
 * behind. CleanEnvironment builds an environment that drops the caller's display, bus and Zem
 * settings and points HOME and every XDG folder into a given home. RunProgram runs a program with
 * that environment and blocks until it finishes, collecting its output and exit code. Listing,
 * FindTool and EnvironmentEntries turn folders, the PATH and environments into plain values that
 * tests can compare. WaitForEnd polls /proc until a process id has gone or become a zombie.
 */
#include "DesktopTestSupport.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>

namespace desktoptest {

// Starts from the caller's environment, so PATH and the like remain. The removed names would
// otherwise let the child reach the caller's display, session bus or Zem home, or take the core
// idle timeout from the caller.
QProcessEnvironment CleanEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"ZEM_HOME", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
          "DBUS_STARTER_ADDRESS", "ZEM_CORE_IDLE_TIMEOUT", "XDG_DATA_DIRS"})
        env.remove(QString::fromLatin1(name));
    // HOME and each XDG folder point below `home`, so a child can only write inside the test's
    // folder.
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    return env;
}

// Blocks for up to 60 seconds. On timeout the child is killed and reaped, and the returned run has
// no output and no code filled in.
TRun RunProgram(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& env, const QString& folder) {
    zemtest::EnsureApplication();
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
    // A crash leaves Code at TRun's default, so a caller cannot mistake a signal death for an exit
    // code.
    if (process.exitStatus() == QProcess::NormalExit)
        run.Code = process.exitCode();
    return run;
}

// Paths are relative to `folder` and sorted, so two listings compare equal whatever order the file
// system returns them in. The listing throws if the folder does not exist.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        entries.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Searches the PATH and returns an empty string when the tool is not found.
QString FindTool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

// Each entry has the "NAME=value" form that QProcessEnvironment::toStringList gives.
std::vector<std::string> EnvironmentEntries(const QProcessEnvironment& env) {
    std::vector<std::string> entries;
    for (const QString& entry : env.toStringList())
        entries.push_back(entry.toStdString());
    return entries;
}

namespace {

// Gone, or a zombie nobody reaps.
bool Ended(qint64 pid) {
    // A missing /proc entry means the process has already been reaped, so it counts as ended.
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    // The state follows the command's closing bracket.
    const QByteArray text = file.readAll();
    const qsizetype bracket = text.lastIndexOf(')');
    // The state letter sits after the last ')' and one space. For example, in "123 (zem) S", ')'
    // is at index 8, so index 10 holds 'S'. Searching from the end copes with command names that
    // contain ')'.
    return bracket < 0 || text.mid(bracket + 2, 1) == "Z";
}

} // namespace

// A zombie counts as ended, so this also returns true for a child the test never waits for.
bool WaitForEnd(qint64 pid, int milliseconds) {
    return zemtest::WaitUntil([pid] { return Ended(pid); }, milliseconds);
}

} // namespace desktoptest
