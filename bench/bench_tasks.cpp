// The Tasks page with a long list: the window on a private bus with the built
// zem-tasks holding 10000 tasks.
//
// BM_TasksPage_10000: one task added by another client while the page lists
// the 10000; the service's Changed signal makes the page read the list again.
//   longest_gap_ms  the longest gap between the ticks of a 1 ms timer, from the
//                   add to the new row shown
//   reread_ms       from the add to the new row shown
//   first_gap_ms    the same gap while the page read the list the first time
// The time of the benchmark is reread_ms.

#include "BenchPrograms.h"
#include "PrivateBus.h"
#include "StallMeter.h"

#include "unKivControl.h"
#include "unTaskTable.h"
#include "unUiGuard.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QTabWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

constexpr int Tasks = 10000;

bool ServeUntil(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

QDBusMessage Add(const QString& text) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.zem.Tasks"), QStringLiteral("/org/zem/Tasks"),
        QStringLiteral("org.zem.Tasks"), QStringLiteral("Add"));
    call << text;
    return call;
}

// Adds the tasks a few hundred at a time; false when the service refuses.
bool Fill(QDBusConnection& client, int count) {
    constexpr int Batch = 200;
    for (int done = 0; done < count;) {
        std::vector<QDBusPendingCall> calls;
        for (int i = 0; i < Batch && done + i < count; ++i)
            calls.push_back(client.asyncCall(
                Add(QStringLiteral("задание номер %1: собрать отчёт за день").arg(done + i)),
                30000));
        for (QDBusPendingCall& call : calls) {
            call.waitForFinished();
            if (call.isError())
                return false;
        }
        done += static_cast<int>(calls.size());
    }
    return true;
}

void BM_TasksPage(benchmark::State& state) {
    QDBusConnection client = QDBusConnection::sessionBus();
    auto* window = CreateForm<TfmDeveloperZem>();
    TAITasksControl& page = *window->TasksControl;
    auto rows = [&] { return page.TasksModel->rowCount(); };
    zemtest::TStallMeter first;
    first.Start();
    window->Initialize();
    window->show();
    window->BottomPages->setCurrentWidget(window->TasksPage);
    if (!ServeUntil([&] { return rows() >= Tasks; }, 60000)) {
        state.SkipWithError("the page did not list the tasks");
        return;
    }
    first.Stop();
    double longest = 0, reread = 0;
    int iterations = 0;
    for (auto _ : state) {
        const int before = rows();
        zemtest::TStallMeter meter;
        meter.Start();
        client.asyncCall(Add(QStringLiteral("one more")));
        if (!ServeUntil([&] { return rows() > before; }, 30000)) {
            state.SkipWithError("the new task was not listed");
            break;
        }
        meter.Stop();
        state.SetIterationTime(meter.ElapsedSeconds());
        longest = std::max(longest, meter.LongestMs());
        reread += meter.ElapsedSeconds() * 1000;
        ++iterations;
    }
    state.counters["longest_gap_ms"] = longest;
    state.counters["reread_ms"] = iterations ? reread / iterations : 0;
    state.counters["first_gap_ms"] = first.LongestMs();
    window->close();
    window->FreeForm();
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const zembench::TBenchFolder home;
    qputenv("ZEM_HOME", QByteArray::fromStdString(home.Path() + "/"));
    // A bus of its own, which starts nothing: the service is started here.
    zemtest::TPrivateBus bus(home.Path());
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.Address()));
    // Kept in memory when it can be: the figure is the window's, not the disk's.
    const std::string store = std::filesystem::is_directory("/dev/shm")
                                  ? "/dev/shm/zem-bench-tasks-" + std::to_string(::getpid())
                                  : home.Path() + "/tasks.sqlite";
    auto service = zemtest::Spawn({ZEM_TASKS, "--database", store});
    kiv::ui::TZemApplication app(argc, argv);
    kiv::ui::SetErrorPresenter([](QWidget*, const QString& text) {
        std::fprintf(stderr, "bench_tasks: %s\n", text.toLocal8Bit().constData());
    });
    QDBusConnection client = QDBusConnection::sessionBus();
    if (!ServeUntil([&] { return client.interface()->isServiceRegistered("org.zem.Tasks"); },
                    10000) ||
        !Fill(client, Tasks)) {
        std::fprintf(stderr, "bench_tasks: zem-tasks did not take the tasks\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_TasksPage_10000", BM_TasksPage)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseManualTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    service.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(store + suffix);
    return 0;
}
