#pragma once

// What the window tests with a core service share: one private session bus per
// test program (with the built zem-core on it, and the built zem-tasks, which
// the bus starts on the first call), the built programs started as processes
// on that bus, and a client of its own that looks at the core as another
// program would.

#include "QtSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <sys/types.h>
#include <vector>

class QTreeWidget;

namespace coretest {

// Time limits are multiplied by this under the sanitizers, which slow every
// process down several times; the figures measured are printed either way.
#ifdef ZEM_SANITIZED
inline constexpr int Slack = 4;
#else
inline constexpr int Slack = 1;
#endif

const std::string& BusAddress();
pid_t BusPid();
pid_t CorePid();

// Starts the built zem-core (zemtest::StartCore) with the options given and
// waits until it owns its name; false, with a failure, when it did not come
// up. StopCore kills it (SIGKILL) and waits for it to go.
bool StartCore(const std::vector<std::string>& options = {});
void StopCore();

using zemtest::WaitUntil;

// The core's module count and the names of its modules, asked as another
// client would; -1 and nothing when the core does not answer.
int CoreModuleCount();
// The names of the modules in the "Без группы" group of a modules tree.
QStringList ModuleNames(const QTreeWidget* tree);

// A built program of this build started on the private bus, in its own home
// folder; killed when the object goes.
class TProgram {
public:
    TProgram(const QString& program, const QStringList& arguments, const QString& home);
    ~TProgram();
    QProcess Process;
};

// Zem_Developer in the home folder; once started, WaitForWindow waits until
// its last page has reported in its log (the window is up).
class TWorkbenchProcess : public TProgram {
public:
    explicit TWorkbenchProcess(const QString& home);
    bool WaitForWindow(int milliseconds);
    std::vector<std::string> LogBodies() const;
    QString Home;
};

// zem_slow_peer: count modules that answer their names after delayMs;
// WaitReady waits until it has registered them all.
class TSlowPeer : public TProgram {
public:
    TSlowPeer(int count, int delayMs);
    bool WaitReady(int milliseconds = 10000);
};

} // namespace coretest
