#include "ZemTestSupport.h"

#include "unDBusLink.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QElapsedTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zemtest {

int TRecordingProgram::DoMessage(TMessageCategory category, TMessageType type,
                                 const std::string& format, const kiv::FormatArgs& args) {
    Recorder.Record(category, type, format, args);
    return 0;
}

void EnsureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "zem-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

namespace {

pid_t& BusPid() {
    static pid_t pid = 0;
    return pid;
}

void StopBus() {
    if (BusPid() > 0) {
        ::kill(BusPid(), SIGTERM);
        ::waitpid(BusPid(), nullptr, 0);
        BusPid() = 0;
    }
}

std::string ReadLine(int fd, int milliseconds) {
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got == 1) {
            if (c == '\n')
                return line;
            line += c;
            continue;
        }
        if (got == 0)
            break;
        if (errno == EAGAIN || errno == EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else
            break;
    }
    return line;
}

} // namespace

const std::string& PrivateBus() {
    static const std::string address = [] {
        EnsureApplication();
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        const std::string printAddress = "--print-address=" + std::to_string(fds[1]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", printAddress.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        BusPid() = pid;
        std::atexit(StopBus);
        const std::string line = ReadLine(fds[0], 10000);
        ::close(fds[0]);
        if (line.empty())
            throw std::runtime_error("dbus-daemon did not start");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
        return line;
    }();
    return address;
}

TChild::~TChild() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void TChild::Signal(int signal) {
    if (!reaped_)
        ::kill(pid_, signal);
}

int TChild::Wait() {
    int status = 0;
    if (!reaped_) {
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
    }
    return status;
}

std::unique_ptr<TChild> Spawn(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, int outFd, int errFd) {
    // Everything the child needs is prepared before fork: the process has threads.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    auto overridden = [&](const char* entry) {
        for (const std::string& e : env) {
            const std::size_t eq = e.find('=');
            if (std::strncmp(entry, e.c_str(), eq + 1) == 0)
                return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e))
            envp.push_back(*e);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (outFd >= 0)
            ::dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0)
            ::dup2(errFd, STDERR_FILENO);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return std::make_unique<TChild>(pid);
}

QDBusConnection RawConnection(const std::string& name) {
    EnsureApplication();
    const QString connectionName = QString::fromStdString(name);
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(PrivateBus()), connectionName);
    if (!connection.isConnected())
        throw std::runtime_error("cannot connect to the private bus");
    return connection;
}

bool NameHasOwner(const std::string& name) {
    QDBusConnection connection = RawConnection("zem-test-probe");
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner");
    call << QString::fromStdString(name);
    const QDBusMessage reply = connection.call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

std::unique_ptr<TChild> StartCore(int errFd) {
    PrivateBus();
    auto core = Spawn({ZEM_BINARY_DIR "/bin/zem-core"}, {}, -1, errFd);
    if (!WaitFor([] { return NameHasOwner(zem::dbus::CoreService); }))
        throw std::runtime_error("zem-core did not take its name");
    return core;
}

bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QDBusMessage CallServing(const QDBusConnection& connection, const QDBusMessage& call,
                         int milliseconds) {
    QDBusPendingCall pending = connection.asyncCall(call, milliseconds);
    WaitFor([&] { return pending.isFinished(); }, milliseconds + 1000);
    pending.waitForFinished();
    return pending.reply();
}

} // namespace zemtest
