// The core link's proxies against bare Qt D-Bus, on one private bus in one run.
//
// BM_ProxyModuleName: the modules tree's round trip through the proxies
// (GetModules and GetItem on zem-core, GetName on a module served by another
// process through the transport), timed per bus call.
// BM_BareEmptyCall: one plain QDBusConnection::call of an empty method served
// by plain Qt in that same other process.

#include "unDBusLink.h"
#include "zemCoreService.h"
#include "zemDeveloper.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// BM_ProxyModuleName makes three bus calls per iteration (GetModules, GetItem, GetName), so its
// measured time is divided by three to give a time per call.
constexpr int CallsPerRoundTrip = 3;
const char* const EmptyPath = "/bench/Empty";

// The pids of the started children in start order: the bus daemon, zem-core, then the peer.
std::vector<pid_t>& Children() {
    static std::vector<pid_t> children;
    return children;
}

void StopChildren() {
    // Children are stopped in reverse order (peer, core, bus) and each is waited for before the
    // next.
    for (auto it = Children().rbegin(); it != Children().rend(); ++it) {
        ::kill(*it, SIGTERM);
        ::waitpid(*it, nullptr, 0);
    }
    Children().clear();
}

std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    // Reads one byte at a time up to a newline; if the writer closes without writing, the answer
    // is "", which main treats as a failed start.
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

std::string ExeFolder() {
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // With readlink failing, n is -1 and the path is empty; rfind then answers npos, npos + 1
    // wraps to 0, and the folder is "".
    std::string exe(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/') + 1);
}

// Answers every call with an empty reply: the plainest served method.
class TEmptyObject : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // The reply is made from the incoming call and sent on the connection it arrived on; the
        // send result tells Qt whether the message was handled.
        return connection.send(message.createReply());
    }
};

// The other process: a developer module on the transport, registered with the
// core, and the empty method on a plain connection of its own.
[[noreturn]] void PeerMain(int readyFd) {
    int argc = 1;
    char name[] = "bench-peer";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    zem::RegisterCoreTypeLib();
    kiv::Ptr<TZemDeveloper> module = kiv::Make<TZemDeveloper>(zem::DeveloperTypeLib());
    zem::dbus::Publish(zem::dbus::DeveloperModulePath, module).Check();
    kiv::Ptr<IZemCore> core;
    // zem-core is started at about the same time and may not be on the bus yet; each failed
    // attempt raises EKivError, and the attempt repeats every 10 ms, up to 500 times.
    for (int i = 0; i < 500 && !core; ++i) {
        try {
            core = zem::dbus::ConnectCore();
        } catch (const kiv::EKivError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Exiting here writes no ready line, so the parent's ReadLine gets "" and reports that the
    // peer did not start.
    if (!core || !core->GetModules().get()->AddModule(module).get())
        std::_Exit(1);

    // A connection of its own, so the empty method is served by plain Qt and not through the
    // transport.
    QDBusConnection bare = QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("bare"));
    TEmptyObject empty;
    bare.registerVirtualObject(QString::fromLatin1(EmptyPath), &empty);
    // The bare connection's unique name is the ready line; the parent addresses BM_BareEmptyCall's
    // calls to it.
    const std::string ready = bare.baseService().toStdString() + "\n";
    [[maybe_unused]] ssize_t written = ::write(readyFd, ready.data(), ready.size());
    ::close(readyFd);
    // SIGTERM from StopChildren ends the peer at once, without leaving the event loop.
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    app.exec();
    std::_Exit(0);
}

std::string& PeerBareName() {
    static std::string name;
    return name;
}

void BM_ProxyModuleName(benchmark::State& state) {
    // Connecting happens once, outside the timed loop.
    kiv::Ptr<IZemCore> core = zem::dbus::ConnectCore();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kiv::Ptr<IZemModuleList> modules = core->GetModules().get();
        kiv::Ptr<IZemObject> item = modules->GetItem(0).get();
        std::string name = item->GetName().get();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(name);
        state.SetIterationTime(elapsed.count() / CallsPerRoundTrip);
    }
}
BENCHMARK(BM_ProxyModuleName)->UseManualTime();

void BM_BareEmptyCall(benchmark::State& state) {
    QDBusConnection connection = QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("bench-bare"));
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromStdString(PeerBareName()), QString::fromLatin1(EmptyPath),
        QStringLiteral("org.zem.Bench"), QStringLiteral("Empty"));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A blocking call with the transport's default timeout, so both benchmarks wait on the
        // same terms.
        QDBusMessage reply = connection.call(call, QDBus::Block, zem::dbus::DefaultCallTimeoutMs);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (reply.type() != QDBusMessage::ReplyMessage)
            state.SkipWithError("the empty call failed");
        state.SetIterationTime(elapsed.count());
    }
}
BENCHMARK(BM_BareEmptyCall)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    // Every child is started before Qt makes threads here.
    int busPipe[2];
    if (::pipe(busPipe) != 0)
        return 1;
    // dbus-daemon writes its address to this descriptor, which the child inherits across exec.
    const std::string printAddress = "--print-address=" + std::to_string(busPipe[1]);
    if (const pid_t bus = ::fork(); bus == 0) {
        ::close(busPipe[0]);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", printAddress.c_str(),
                 static_cast<char*>(nullptr));
        std::_Exit(127);
    } else {
        Children().push_back(bus);
    }
    ::close(busPipe[1]);
    // The parent closes its own write end first, so if dbus-daemon fails, the read sees end of
    // input and answers "".
    const std::string address = ReadLine(busPipe[0]);
    ::close(busPipe[0]);
    if (address.empty()) {
        std::fprintf(stderr, "bench_dbus: dbus-daemon did not start\n");
        StopChildren();
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    // The bus address is already in the environment, so zem-core and the peer inherit it when
    // forked; zem-core is expected beside this benchmark.
    const std::string core = ExeFolder() + "zem-core";
    if (const pid_t pid = ::fork(); pid == 0) {
        ::execl(core.c_str(), core.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    } else {
        Children().push_back(pid);
    }

    int peerPipe[2];
    if (::pipe(peerPipe) != 0)
        return 1;
    if (const pid_t pid = ::fork(); pid == 0) {
        ::close(peerPipe[0]);
        PeerMain(peerPipe[1]);
    } else {
        Children().push_back(pid);
    }
    ::close(peerPipe[1]);
    // Blocks until the peer has registered its module with the core and written its bare name.
    PeerBareName() = ReadLine(peerPipe[0]);
    ::close(peerPipe[0]);
    if (PeerBareName().empty()) {
        std::fprintf(stderr, "bench_dbus: the peer did not start\n");
        StopChildren();
        return 1;
    }

    // The application is made only after every fork, in line with the note at the top of main.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The transport is shut down while the children still run; then they are stopped.
    zem::dbus::Shutdown();
    StopChildren();
    return 0;
}
