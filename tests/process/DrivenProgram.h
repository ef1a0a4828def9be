#pragma once

// The built Zem_Developer as a user meets it, with the test driver loaded into
// it (ZemDriver.cpp): a home folder of its own, a bus that answers nobody, on
// the offscreen platform or on a virtual X display where real boxes show, as
// the user nobody or in a PID namespace when a case needs it.
//
//   TDrivenProgram program({.Home = home});
//   program.Start();
//   program.WaitUntil([&](const QJsonObject& s) { return Tabs(s).size() == 2; });
//   program.Request("type <x/>");
//   program.Signal(SIGTERM);
//   program.WaitEnd();

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zemtest {

struct TProgramSetup {
    QString Home;                 // ZEM_HOME, HOME and the XDG folders below it
    QStringList Arguments = {};   // the program's own
    bool Display = false;         // a virtual X display instead of offscreen
    bool AsNobody = false;        // through setpriv, as the user nobody
    bool PidNamespace = false;    // through unshare --pid --fork
    QStringList Environment = {}; // more "NAME=value" entries
    QStringList Preload = {};
    QString WorkingFolder = {}; // "" for the test's own     // more libraries to load into it
};

class TDrivenProgram {
public:
    explicit TDrivenProgram(TProgramSetup setup);
    ~TDrivenProgram(); // kills what still runs
    TDrivenProgram(const TDrivenProgram&) = delete;
    TDrivenProgram& operator=(const TDrivenProgram&) = delete;

    // Starts it and waits until the driver answers; false when it ended first
    // (its standard error then says why).
    bool Start(int milliseconds = 30000);
    // One request, its answer ({"error": ...} when it could not be served or
    // the program is gone).
    QJsonObject Request(const QString& line);
    QJsonObject State() { return Request(QStringLiteral("state")); }
    // Asks for the state until the condition holds; false after the deadline.
    bool WaitUntil(const std::function<bool(const QJsonObject&)>& condition,
                   int milliseconds = 30000);
    // Sends a signal from outside, to the program itself.
    void Signal(int signal);
    // Waits for the end; answers the exit code, -1 when it did not end or crashed.
    int WaitEnd(int milliseconds = 30000);
    bool Running() const;
    // Everything it wrote to standard error so far.
    QByteArray Errors();

private:
    qint64 ProgramPid() const;

    TProgramSetup setup_;
    QString socketFolder_;
    QProcess process_;
    QLocalSocket socket_;
};

// The code tabs of a state, and a tab's field.
QJsonArray Tabs(const QJsonObject& state);
// The text of the state's modal box, or "" without one.
QString ModalText(const QJsonObject& state);

// The display of a virtual X server started once for the test program; ""
// when Xvfb is not installed.
QString VirtualDisplay();

// The log's lines without time stamps and type words.
QStringList LogLines(const QString& home);

QString ProgramPath();

} // namespace zemtest
