#pragma once

// What the desktop tests share: the built programs run as processes in a
// clean environment, a listing of what a folder holds, tools looked up on PATH,
// and a private dbus-daemon of a test's own.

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

// A dbus-daemon of its own, listening in `folder`. With `standardServiceDirs`
// it finds services as a session bus does ($XDG_DATA_HOME, $XDG_DATA_DIRS...,
// taken from `env`); otherwise it activates nothing.
class TPrivateBus {
public:
    TPrivateBus(const QString& folder, bool standardServiceDirs,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    ~TPrivateBus();
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;

    bool Running() const { return !address_.isEmpty(); }
    const QString& Address() const { return address_; }
    // Kills the daemon at once, as a session that ends would.
    void Kill();

private:
    QProcess daemon_;
    QString address_;
};

// Makes sure a Qt application object exists (Qt D-Bus needs one).
void EnsureApplication();

// Waits until the process has ended (gone, or a zombie nobody reaps).
bool WaitForEnd(qint64 pid, int milliseconds);

} // namespace desktoptest
