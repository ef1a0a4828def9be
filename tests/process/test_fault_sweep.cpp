// The fault sweep: a session that edits a setting, saves a program, leaves an
// unsaved tab and ends, run once for each write, sync and rename it makes under
// its home folder, with that call failing (or every call from it on). Whatever
// fails, no work may be lost without a word: each piece of work is either on
// disk where it belongs (the setting in the configuration, the saved text in
// the program file, the unsaved text in a recovery copy) or its loss is said
// on standard error, and the program file holds its old or its new text,
// never a mix.

#include "DrivenProgram.h"
#include "TempFolder.h"
#include "unXml3.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

namespace {

using namespace zemtest;

constexpr const char* OldText = "<program name=\"old\"/>\n";
constexpr const char* SavedMark = "<saved-in-the-sweep/>";
constexpr const char* UnsavedMark = "<unsaved-in-the-sweep/>";
constexpr int SweepWidth = 777;

struct TSweep {
    const char* Mode;  // "once" or "from"
    const char* Errno; // "EIO" or "ENOSPC"
};

void PrintTo(const TSweep& sweep, std::ostream* out) {
    *out << sweep.Mode << " " << sweep.Errno;
}

struct TOutcome {
    bool Ran = false;        // the session came to its end
    std::int64_t Points = 0; // calls under the home folder
    QStringList Losses;      // what was lost without a word
};

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool AnyRecoveryHolds(const QString& home, const char* mark) {
    QDirIterator files(home + "/Recovery", {"*.zemrec"}, QDir::Files);
    while (files.hasNext())
        if (Read(files.next()).contains(mark))
            return true;
    return false;
}

int ConfiguredWidth(const QString& home) {
    TKivXmlDocument opener((home + "/Configs/Zem_Developer.config").toStdString(), "Config");
    try {
        opener.Open();
        const kiv::Ptr<IXMLNode> form = opener.Document->DocumentElement()->FindElement("FormMain");
        return TKivXmlNode::ReadIntegerDef(form, "Width", -1);
    } catch (const std::exception&) {
        return -1;
    }
}

// One session with call `at` failing (0: none); its points and silent losses.
TOutcome RunSession(const TSweep& sweep, std::int64_t at) {
    TOutcome outcome;
    QTemporaryDir home;
    const QString program = home.path() + "/work/p.zem";
    QDir().mkpath(home.path() + "/work");
    WriteFile(program.toStdString(), OldText);
    const QString counter = home.path() + "/../" + QDir(home.path()).dirName() + ".points";

    TDrivenProgram session({.Home = home.path(),
                            .Arguments = {program},
                            .Environment = {"ZEM_FAULT_ROOT=" + home.path() + "/",
                                            "ZEM_FAULT_AT=" + QString::number(at),
                                            QStringLiteral("ZEM_FAULT_MODE=") + sweep.Mode,
                                            QStringLiteral("ZEM_FAULT_ERRNO=") + sweep.Errno,
                                            "ZEM_FAULT_COUNTER=" + counter},
                            .Preload = {QStringLiteral(ZEM_FAULT_LIBRARY)}});
    const auto tabCount = [](int n) {
        return [n](const QJsonObject& s) { return Tabs(s).size() == n; };
    };
    // The samples of a fresh configuration, then the program.
    if (!session.Start() || !session.WaitUntil(tabCount(3)))
        return outcome;
    session.Request(QStringLiteral("resize %1 500").arg(SweepWidth));
    session.Request(QStringLiteral("type ") + SavedMark);
    session.Request("action Save");
    session.Request("action Create");
    if (!session.WaitUntil(tabCount(4)))
        return outcome;
    session.Request(QStringLiteral("type ") + UnsavedMark);
    session.State(); // the text is in before the signal
    session.Signal(SIGTERM);
    if (session.WaitEnd() < 0)
        return outcome;
    outcome.Ran = true;

    const QByteArray said = session.Errors();
    const QByteArray file = Read(program);
    if (file != OldText && !file.contains(SavedMark))
        outcome.Losses << "the program file holds neither text: " + QString::fromUtf8(file);
    if (!file.contains(SavedMark) && !AnyRecoveryHolds(home.path(), SavedMark) &&
        !said.contains("p.zem"))
        outcome.Losses << "the saved text";
    if (!AnyRecoveryHolds(home.path(), UnsavedMark) && !said.contains("recovery") &&
        !said.contains("Recovery"))
        outcome.Losses << "the unsaved tab";
    if (ConfiguredWidth(home.path()) != SweepWidth && !said.contains("configuration"))
        outcome.Losses << "the window's width";
    if (!outcome.Losses.isEmpty())
        outcome.Losses << "(standard error: " + QString::fromUtf8(said) + ")";

    QFile points(counter);
    if (points.open(QIODevice::ReadOnly) && points.size() == sizeof(std::int64_t))
        points.read(reinterpret_cast<char*>(&outcome.Points), sizeof outcome.Points);
    points.remove();
    return outcome;
}

class FaultSweep : public ::testing::TestWithParam<TSweep> {};

TEST_P(FaultSweep, LosesNothingSilently) {
    const TSweep& sweep = GetParam();
    const TOutcome clean = RunSession(sweep, 0);
    ASSERT_TRUE(clean.Ran) << "the session did not run without faults";
    ASSERT_TRUE(clean.Losses.isEmpty()) << clean.Losses.join('\n').toStdString();
    ASSERT_GT(clean.Points, 10) << "the session made too few calls to sweep";

    std::int64_t points = 0;
    int silent = 0;
    for (std::int64_t at = 1; at <= clean.Points; ++at) {
        const TOutcome outcome = RunSession(sweep, at);
        SCOPED_TRACE("call " + std::to_string(at));
        EXPECT_TRUE(outcome.Ran) << "the session did not come to its end";
        ++points;
        if (!outcome.Losses.isEmpty()) {
            ++silent;
            ADD_FAILURE() << "lost without a word: " << outcome.Losses.join('\n').toStdString();
        }
    }
    std::printf("fault sweep (%s, %s): %lld points, %d silent losses\n", sweep.Mode, sweep.Errno,
                static_cast<long long>(points), silent);
    EXPECT_EQ(silent, 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweep,
                         ::testing::Values(TSweep{"once", "EIO"}, TSweep{"once", "ENOSPC"},
                                           TSweep{"from", "EIO"}, TSweep{"from", "ENOSPC"}),
                         [](const auto& info) {
                             return std::string(info.param.Mode) + "_" + info.param.Errno;
                         });

} // namespace
