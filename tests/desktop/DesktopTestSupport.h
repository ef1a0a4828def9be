#pragma once

// What the desktop tests share: the built programs run as processes in a
// clean environment, a listing of what a folder holds and tools looked up on
// PATH. A test's own dbus-daemon is zemtest::TPrivateBus (tests/support).

#include "QtSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace desktoptest {

inline const QString BinDir = QStringLiteral(ZEM_BINARY_DIR "/bin");

struct TRun {
    int Code = -1; // the exit status, -1 when the program crashed or did not end
    QByteArray Out;
    QByteArray Err;
};

// The system environment without the user's session (no display, no bus,
// no ZEM_HOME) and with HOME and the XDG folders inside `home`.
QProcessEnvironment CleanEnvironment(const QString& home);

// Runs a program to its end (at most 60 s) in `folder`.
TRun RunProgram(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& env, const QString& folder);

// Every file and folder below `folder`, relative to it, sorted.
std::vector<std::string> Listing(const std::string& folder);

// The full path of a tool on PATH, "" when it is not installed.
QString FindTool(const QString& name);

// The "NAME=value" entries of an environment, for zemtest::TPrivateBus.
std::vector<std::string> EnvironmentEntries(const QProcessEnvironment& env);

// Waits until the process has ended (gone, or a zombie nobody reaps).
bool WaitForEnd(qint64 pid, int milliseconds);

} // namespace desktoptest
