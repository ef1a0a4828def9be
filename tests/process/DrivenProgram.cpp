/*
 * Starts the built Zem_Developer with a home, XDG folders and session bus of its own and a driver
 * library preloaded, then talks to that driver over a local socket, one line out and one JSON line
 * back. Start must succeed before Request, WaitUntil or State can answer: it builds the
 * environment and a command that may be wrapped in unshare and setpriv, launches it, and keeps
 * trying the socket in socketFolder_ until it connects or the program ends. Because of those
 * wrappers, process_ may not be the program itself, so ProgramPid walks /proc to find it for
 * Signal and the destructor. VirtualDisplay and LogLines serve tests that need an X display or the
 * program's log.
 */
#include "DrivenProgram.h"

#include "LogReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <sys/stat.h>

namespace zemtest {

namespace {

QString Driver() {
    return QStringLiteral(ZEM_TEST_DRIVER_LIBRARY);
}

// The first child of a process, from /proc; 0 for none.
qint64 FirstChild(qint64 pid) {
    // The main thread's children file lists child pids separated by spaces. An unreadable or empty
    // file gives 0, because toLongLong of an empty section is 0.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(children.readAll()).section(' ', 0, 0).toLongLong();
}

// The kernel's short command name, trimmed of its newline. A failed read gives an empty string,
// which never equals "Zem_Developer", so ProgramPid keeps going down.
QString Comm(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLatin1(comm.readAll()).trimmed()
                                          : QString();
}

} // namespace

QString ProgramPath() {
    return QStringLiteral(ZEM_BINARY_DIR "/bin/Zem_Developer");
}

QString VirtualDisplay() {
    // The static lambda starts Xvfb only once per test process. The result is empty if Xvfb is
    // missing, does not start within 10 s, or prints no display number within 20 s.
    static const QString display = [] {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return QString();
        // Lives as long as the application object, which ends it; -displayfd
        // picks a free display.
        auto* server = new QProcess(QCoreApplication::instance());
        server->start(xvfb,
                      {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
        if (!server->waitForStarted(10000))
            return QString();
        QByteArray number;
        QElapsedTimer waited;
        waited.start();
        // With -displayfd 1, Xvfb writes its display number and a newline to stdout, so output is
        // collected until the newline. For example "99\n" becomes ":99". The loop also stops if
        // the server exits.
        while (!number.contains('\n') && waited.elapsed() < 20000 &&
               server->state() == QProcess::Running) {
            server->waitForReadyRead(100);
            number += server->readAllStandardOutput();
        }
        return number.contains('\n') ? QStringLiteral(":") + QString::fromLatin1(number).trimmed()
                                     : QString();
    }();
    return display;
}

QStringList LogLines(const QString& home) {
    QStringList lines;
    // The log is read from Logs/Zem_Developer.log under the given home.
    for (const std::string& line : ReadLogBodies((home + "/Logs/Zem_Developer.log").toStdString()))
        lines << QString::fromStdString(line);
    return lines;
}

QJsonArray Tabs(const QJsonObject& state) {
    return state.value("tabs").toArray();
}

QString ModalText(const QJsonObject& state) {
    return state.value("modal").toObject().value("text").toString();
}

TDrivenProgram::TDrivenProgram(TProgramSetup setup) : setup_(std::move(setup)) {
    // Short, so that the socket's path fits; open to nobody.
    char folder[] = "/tmp/zem-drv-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so folder then holds the real path. Mode 0777 lets the
    // program create its socket here even when setpriv starts it as user 65534.
    socketFolder_ = QString::fromLocal8Bit(::mkdtemp(folder));
    ::chmod(folder, 0777);
}

TDrivenProgram::~TDrivenProgram() {
    // When unshare or setpriv wraps the program, process_ is only the wrapper, so the program
    // found through /proc is killed directly before the wrapper is.
    if (process_.state() != QProcess::NotRunning) {
        if (const qint64 pid = ProgramPid())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        process_.kill();
        process_.waitForFinished(5000);
    }
    QDir(socketFolder_).removeRecursively();
}

bool TDrivenProgram::Start(int milliseconds) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString& home = setup_.Home;
    env.insert("ZEM_HOME", home + "/");
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/xdg/data");
    env.insert("XDG_CONFIG_HOME", home + "/xdg/config");
    env.insert("XDG_CACHE_HOME", home + "/xdg/cache");
    env.remove("XDG_RUNTIME_DIR");
    // The address points at a path that does not exist, so the program cannot reach the real
    // session bus.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-test-bus");
    env.insert("ZEM_TEST_DRIVER", socketFolder_ + "/driver");
    // The driver library always comes first, then any extra libraries from the setup, joined with
    // ':' as LD_PRELOAD expects.
    env.insert("LD_PRELOAD", (QStringList{Driver()} + setup_.Preload).join(':'));
    // A sanitizer build would refuse a library loaded before its runtime.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    // The leak checker stops the world through a tracer, which process 1 of a
    // namespace cannot have.
    if (setup_.PidNamespace)
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    if (setup_.Display) {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", VirtualDisplay());
    } else {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    // An entry is split at its first '=' only, so "A=b=c" sets A to "b=c". These entries come last
    // and override anything set above.
    for (const QString& entry : setup_.Environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process_.setProcessEnvironment(env);
    if (!setup_.WorkingFolder.isEmpty())
        process_.setWorkingDirectory(setup_.WorkingFolder);
    // A file, so that a program that writes much never waits on a full pipe.
    process_.setStandardErrorFile(socketFolder_ + "/stderr");

    // The words nest in this order: unshare runs setpriv, and setpriv runs the program. takeFirst
    // makes the outermost word the executable.
    QStringList command;
    if (setup_.PidNamespace)
        command << "unshare"
                << "--pid"
                << "--fork"
                << "--kill-child";
    if (setup_.AsNobody)
        command << "setpriv"
                << "--reuid=65534"
                << "--regid=65534"
                << "--clear-groups"
                << "--";
    command << ProgramPath() << setup_.Arguments;
    process_.start(command.takeFirst(), command);
    if (!process_.waitForStarted(10000))
        return false;
    QElapsedTimer waited;
    waited.start();
    // Each round waits up to 200 ms to connect and then 100 ms for an exit. A program that ends
    // before the driver listens makes Start return false at once rather than after the whole wait.
    while (waited.elapsed() < milliseconds) {
        socket_.connectToServer(socketFolder_ + "/driver");
        if (socket_.waitForConnected(200))
            return true;
        if (process_.waitForFinished(100))
            return false;
    }
    return false;
}

QJsonObject TDrivenProgram::Request(const QString& line) {
    if (socket_.state() != QLocalSocket::ConnectedState)
        return {{"error", "not connected"}};
    // The request is one UTF-8 line ending in '\n'. The answer is taken to be exactly one line. A
    // reply that is not a JSON object parses to an empty object.
    socket_.write(line.toUtf8() + '\n');
    socket_.flush();
    QElapsedTimer waited;
    waited.start();
    while (!socket_.canReadLine()) {
        // Timing out after 30 s or losing the connection both give an error object instead of
        // blocking. WaitUntil stops on that "error" key.
        if (waited.elapsed() > 30000 || socket_.state() != QLocalSocket::ConnectedState)
            return {{"error", "no answer"}};
        socket_.waitForReadyRead(100);
    }
    return QJsonDocument::fromJson(socket_.readLine()).object();
}

bool TDrivenProgram::WaitUntil(const std::function<bool(const QJsonObject&)>& condition,
                               int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QJsonObject state = State();
        // The condition is checked before the deadline, so a state that is met right at the
        // timeout still counts.
        if (condition(state))
            return true;
        if (waited.elapsed() > milliseconds || state.contains("error"))
            return false;
        QThread::msleep(50);
    }
}

qint64 TDrivenProgram::ProgramPid() const {
    // The chain is followed at most three steps. If no name matches, the last pid reached is
    // returned; 0 comes back only when a step finds no child.
    qint64 pid = process_.processId();
    // Through unshare and setpriv: the program is a child of the first.
    for (int depth = 0; pid && depth < 3 && Comm(pid) != "Zem_Developer"; ++depth)
        pid = FirstChild(pid);
    return pid;
}

void TDrivenProgram::Signal(int signal) {
    if (const qint64 pid = ProgramPid())
        ::kill(static_cast<pid_t>(pid), signal);
}

int TDrivenProgram::WaitEnd(int milliseconds) {
    if (!process_.waitForFinished(milliseconds))
        return -1;
    // A timeout and a crash by signal both give -1, so only a normal exit returns its own code.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

bool TDrivenProgram::Running() const {
    return process_.state() != QProcess::NotRunning;
}

QByteArray TDrivenProgram::Errors() {
    QFile errors(socketFolder_ + "/stderr");
    // Reads the file that stderr was redirected to in Start. It is empty if the file was never
    // created.
    return errors.open(QIODevice::ReadOnly) ? errors.readAll() : QByteArray();
}

} // namespace zemtest
