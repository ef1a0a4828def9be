// The tasks store's fault sweep: the built zem-tasks serves a session of adds,
// a take, a finish and a remove on a fresh store and is stopped by SIGTERM,
// run once for each write and sync it makes under the store's folder, with
// that call failing (or every call from it on), with EIO and with ENOSPC.
// Afterwards the store is opened again as the next start opens it, and every
// answer is held against it: an answer of success whose change is not there
// is a loss, an answer of Storage whose change is there contradicts "a
// refused operation changes nothing". OutcomeUnknown may go either way.

#include "QtSupport.h"
#include "TasksProcess.h"
#include "TempFolder.h"

#include "unDBusLink.h"
#include "zemTaskStore.h"
#include "zemTaskXml.h"
#include "zemTasksService.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace zem::tasks;

struct TSweep {
    const char* Mode;  // "once" or "from"
    const char* Errno; // "EIO" or "ENOSPC"
};

void PrintTo(const TSweep& sweep, std::ostream* out) {
    *out << sweep.Mode << " " << sweep.Errno;
}

// One answer of the service.
struct TAnswer {
    enum TKind { Done, Storage, Unknown, None } Kind = None;
    QVariant Value;
};

struct TOutcome {
    std::int64_t Points = 0;
    int Unknown = 0;
    std::vector<std::string> Contradictions;
    std::vector<std::string> Losses;
    std::string Detail; // the answers and the store, when something is wrong
};

class TSession {
public:
    explicit TSession(const std::string& address) : address_(address) {}
    ~TSession() { QDBusConnection::disconnectFromBus(QStringLiteral("tasks-sweep")); }

    TAnswer Call(const char* member, const QVariantList& args) {
        QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(address_),
                                                               QStringLiteral("tasks-sweep"));
        QDBusMessage call =
            QDBusMessage::createMethodCall(zem::dbus::TasksService, zem::dbus::TasksPath,
                                           zem::dbus::TasksInterface, QString::fromLatin1(member));
        call.setArguments(args);
        const QDBusMessage reply = client.call(call, QDBus::Block, 10000);
        TAnswer answer;
        if (reply.type() == QDBusMessage::ReplyMessage) {
            answer.Kind = TAnswer::Done;
            answer.Value = reply.arguments().value(0);
        } else if (reply.errorName() == QLatin1String(ErrorStorage)) {
            answer.Kind = TAnswer::Storage;
        } else if (reply.errorName() == QLatin1String(ErrorOutcomeUnknown)) {
            answer.Kind = TAnswer::Unknown;
        }
        return answer;
    }

private:
    std::string address_;
};

// One session with call `at` failing (0: none).
TOutcome RunSession(const std::string& address, const TSweep& sweep, std::int64_t at) {
    TOutcome outcome;
    zemtest::TTempFolder folder;
    const std::string database = folder / "store/tasks.sqlite";
    const std::string counter = folder / "points";
    zemtest::TTasksRun run;
    run.Address = address;
    run.Database = database;
    run.Environment = {"LD_PRELOAD=" ZEM_FAULT_LIBRARY,
                       "ZEM_FAULT_ROOT=" + folder / "store/",
                       "ZEM_FAULT_AT=" + std::to_string(at),
                       std::string("ZEM_FAULT_MODE=") + sweep.Mode,
                       std::string("ZEM_FAULT_ERRNO=") + sweep.Errno,
                       "ZEM_FAULT_COUNTER=" + counter};
    zemtest::TTasksProcess tasks(run);
    std::map<std::string, TAnswer> answers;
    std::int32_t takenId = 0;
    if (tasks.WaitServing()) {
        TSession session(address);
        answers["add a1"] = session.Call("Add", {QStringLiteral("a1")});
        answers["add a2"] = session.Call("Add", {QStringLiteral("a2")});
        answers["take"] = session.Call("Take", {QStringLiteral("sweeper")});
        if (answers["take"].Kind == TAnswer::Done && !answers["take"].Value.toString().isEmpty()) {
            takenId = ReadTaskXml(answers["take"].Value.toString().toStdString()).Id;
            answers["finish"] = session.Call("Finish", {takenId, true, QStringLiteral("ok")});
        }
        if (answers["add a2"].Kind == TAnswer::Done)
            answers["remove a2"] = session.Call("Remove", {answers["add a2"].Value.toInt()});
        answers["add a3"] = session.Call("Add", {QStringLiteral("a3")});
    }
    tasks.Stop(SIGTERM);

    const std::string bytes = zemtest::ReadFile(counter);
    if (bytes.size() == sizeof outcome.Points)
        std::memcpy(&outcome.Points, bytes.data(), sizeof outcome.Points);

    // The next start, on a sound disk.
    std::map<std::string, TTask> kept;
    try {
        TTaskStore store(database);
        for (const std::string& note : store.Notes())
            if (note.find(SetAsideSuffix) != std::string::npos)
                outcome.Losses.push_back(note);
        for (const TTask& task : store.Items(0, MaxItemsPerCall))
            kept[task.Text] = task;
    } catch (const std::exception& e) {
        outcome.Losses.push_back(std::string("the store does not open: ") + e.what());
        return outcome;
    }

    // Whether each answered change is in the store.
    const auto held = [&](const std::string& name, bool there) {
        const auto it = answers.find(name);
        if (it == answers.end())
            return;
        switch (it->second.Kind) {
        case TAnswer::Done:
            if (!there)
                outcome.Losses.push_back(name + " answered success and is not kept");
            break;
        case TAnswer::Storage:
            if (there)
                outcome.Contradictions.push_back(name + " answered Storage and is kept");
            break;
        case TAnswer::Unknown:
            ++outcome.Unknown;
            break;
        case TAnswer::None:
            break;
        }
    };
    held("add a1", kept.count("a1") > 0);
    held("add a3", kept.count("a3") > 0);
    // The remove is asked only of an a2 whose add held, and answers for it.
    if (answers.count("remove a2") == 0)
        held("add a2", kept.count("a2") > 0);
    held("remove a2", kept.count("a2") == 0);
    // The take: the task it answered no longer waits (unless removed since),
    // a refused one left every task waiting; the finish: the task is done.
    if (takenId == 0 && answers["take"].Kind != TAnswer::Done) {
        bool anyTaken = false;
        for (const auto& [text, task] : kept)
            anyTaken = anyTaken || task.State != TTaskState::Waiting;
        held("take", anyTaken);
    }
    for (const auto& [text, task] : kept)
        if (task.Id == takenId) {
            held("take", task.State != TTaskState::Waiting);
            held("finish", task.State == TTaskState::Done);
        }
    if (!outcome.Losses.empty() || !outcome.Contradictions.empty()) {
        std::string said = "(answers:";
        for (const auto& [name, answer] : answers)
            said += " " + name + "=" + std::to_string(answer.Kind);
        said += "; kept:";
        for (const auto& [text, task] : kept)
            said += " " + text + "=" + StateName(task.State);
        outcome.Detail = said + "; service: " + tasks.Errors() + ")";
    }
    return outcome;
}

class TasksFaultSweep : public ::testing::TestWithParam<TSweep> {
protected:
    void SetUp() override {
        zemtest::EnsureApplication();
        bus_ = std::make_unique<zemtest::TPrivateBus>(temp_.Path());
    }
    void TearDown() override { bus_.reset(); }

    zemtest::TTempFolder temp_;
    std::unique_ptr<zemtest::TPrivateBus> bus_;
};

TEST_P(TasksFaultSweep, NoAnswerContradictsTheStore) {
    const TSweep& sweep = GetParam();
    const TOutcome clean = RunSession(bus_->Address(), sweep, 0);
    ASSERT_TRUE(clean.Losses.empty()) << clean.Losses.front();
    ASSERT_TRUE(clean.Contradictions.empty());
    ASSERT_GT(clean.Points, 10) << "the session made too few calls to sweep";

    int contradictions = 0;
    int losses = 0;
    int unknown = 0;
    for (std::int64_t at = 1; at <= clean.Points; ++at) {
        const TOutcome outcome = RunSession(bus_->Address(), sweep, at);
        SCOPED_TRACE("call " + std::to_string(at));
        for (const std::string& text : outcome.Contradictions)
            ADD_FAILURE() << text << " " << outcome.Detail;
        for (const std::string& text : outcome.Losses)
            ADD_FAILURE() << text << " " << outcome.Detail;
        contradictions += static_cast<int>(outcome.Contradictions.size());
        losses += static_cast<int>(outcome.Losses.size());
        unknown += outcome.Unknown;
    }
    std::printf("tasks store fault sweep (%s, %s): %lld points, %d contradictions, %d losses, "
                "%d answers of unknown outcome\n",
                sweep.Mode, sweep.Errno, static_cast<long long>(clean.Points), contradictions,
                losses, unknown);
    EXPECT_EQ(contradictions, 0);
    EXPECT_EQ(losses, 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, TasksFaultSweep,
                         ::testing::Values(TSweep{"once", "EIO"}, TSweep{"once", "ENOSPC"},
                                           TSweep{"from", "EIO"}, TSweep{"from", "ENOSPC"}),
                         [](const auto& info) {
                             return std::string(info.param.Mode) + "_" + info.param.Errno;
                         });

} // namespace
