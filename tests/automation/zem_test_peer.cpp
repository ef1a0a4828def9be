// A second workbench program object for the family tests: it starts up like
// the workbench (its home is $ZEM_HOME), prints "ready" and its bus name, serves
// its module until SIGTERM, then shuts down.

#include "unDBusLink.h"
#include "unKivGlobals.h"
#include "zemProgramDeveloper.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    kiv::SetCommandLine(argc, argv);
    QCoreApplication app(argc, argv);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] { app.quit(); });
    std::signal(SIGTERM, OnSignal);

    kiv::Ptr<TZemProgramDeveloper> program = kiv::Make<TZemProgramDeveloper>();
    (void)program->Initialize();
    std::printf("ready %s\n", zem::dbus::UniqueName().c_str());
    std::fflush(stdout);
    app.exec();
    (void)program->Stop();
    (void)program->Finalize();
    program->Dispose();
    return 0;
}
