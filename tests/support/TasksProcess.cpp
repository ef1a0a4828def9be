/*
 * Runs zem-tasks as a QProcess, with the test's bus address and extra variables layered over the
 * current environment, and optionally under setpriv. WaitServing, Stop and EndedCleanly all read
 * the QProcess state, so a child that died on start is told apart from one that never took its
 * name. Errors drains standard error into a buffer that keeps growing.
 */
#include "TasksProcess.h"

#include "QtSupport.h"

#include <QProcessEnvironment>

#include <csignal>

namespace zemtest {

TTasksProcess::TTasksProcess(const TTasksRun& run) : address_(run.Address) {
    EnsureApplication();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(run.Address));
    for (const std::string& entry : run.Environment) {
        const QString text = QString::fromStdString(entry);
        // Splits at the first '=' only, so "A=b=c" sets A to "b=c".
        env.insert(text.section('=', 0, 0), text.section('=', 1));
    }
    // A sanitizer build would refuse a library loaded before its runtime.
    if (env.contains("LD_PRELOAD"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    process_.setProcessEnvironment(env);
    QStringList command;
    if (run.AsNobody)
        command << "setpriv"
                << "--reuid=65534"
                << "--regid=65534"
                << "--clear-groups"
                << "--";
    command << ZEM_TASKS << "--database" << QString::fromStdString(run.Database) << "--lease"
            << QString::number(run.LeaseSeconds);
    // The first word, setpriv or zem-tasks, is the program; the rest are its arguments.
    process_.start(command.takeFirst(), command);
    process_.waitForStarted(10000);
}

TTasksProcess::~TTasksProcess() {
    if (Running()) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

// The condition also turns true when the child has ended, so the wait stops early, and the
// trailing Running check then answers false.
bool TTasksProcess::WaitServing(int milliseconds) {
    return WaitUntil([&] { return !Running() || NameHasOwner(address_, "org.zem.Tasks"); },
                     milliseconds) &&
           Running();
}

bool TTasksProcess::Stop(int signal, int milliseconds) {
    if (Running())
        ::kill(static_cast<pid_t>(process_.processId()), signal);
    // waitForFinished answers false for a process that had already ended, hence the second test.
    return process_.waitForFinished(milliseconds) || !Running();
}

bool TTasksProcess::EndedCleanly() const {
    return !Running() && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

std::string TTasksProcess::Errors() {
    // Reading drains QProcess's buffer, so each call appends to what earlier calls saw.
    errors_ += process_.readAllStandardError().toStdString();
    return errors_;
}

} // namespace zemtest
