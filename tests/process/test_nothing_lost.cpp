// The cases that once lost a user's work, each a row: the built program with
// the test driver in it, started, acted on and ended as a user would.

#include "ChildProcess.h"
#include "DrivenProgram.h"
#include "TempFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace zemtest;

struct TCase {
    const char* Name;
    std::function<void(const QString& home)> Run;
};

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
    WriteFile(path.toStdString(), std::string_view(bytes.data(), bytes.size()));
}

// The window is up once its tabs are there.
bool Up(const QJsonObject& state) {
    return !Tabs(state).isEmpty();
}

std::function<bool(const QJsonObject&)> TabCount(int count) {
    return [count](const QJsonObject& state) { return Tabs(state).size() == count; };
}

bool HasModal(const QJsonObject& state) {
    return !state.value("modal").isNull() && !state.value("modal").isUndefined();
}

// The captions of a state's code tabs.
QStringList Captions(const QJsonObject& state) {
    QStringList captions;
    for (const QJsonValue& tab : Tabs(state))
        captions << tab.toObject().value("caption").toString();
    return captions;
}

// The code tab whose caption starts with `name`, or an empty object.
QJsonObject TabNamed(const QJsonObject& state, const QString& name) {
    for (const QJsonValue& tab : Tabs(state))
        if (tab.toObject().value("caption").toString().startsWith(name))
            return tab.toObject();
    return {};
}

int IndexOfTab(const QJsonObject& state, const QString& name) {
    const QStringList captions = Captions(state);
    for (int i = 0; i < captions.size(); ++i)
        if (captions[i].startsWith(name))
            return i;
    return -1;
}

// The recovery copies of a home and the texts they hold.
QStringList RecoveryFiles(const QString& home) {
    return QDir(home + "/Recovery").entryList({"*.zemrec"}, QDir::Files | QDir::System);
}

bool AnyRecoveryHolds(const QString& home, const QByteArray& text) {
    for (const QString& name : RecoveryFiles(home))
        if (Read(home + "/Recovery/" + name).contains(text))
            return true;
    return false;
}

// Starts a program and waits for its window; a failure ends the row.
#define START_UP(program)                                                                          \
    ASSERT_TRUE((program).Start()) << (program).Errors().data();                                   \
    ASSERT_TRUE((program).WaitUntil(Up)) << (program).Errors().data()

// Ends a program with SIGTERM, which keeps unsaved texts for the next start.
#define END_BY_SIGNAL(program)                                                                     \
    (program).Signal(SIGTERM);                                                                     \
    ASSERT_EQ((program).WaitEnd(), 0) << (program).Errors().data()

// A crash copy left by a window whose process id the next window gets (in a
// PID namespace every window is process 1) comes back, and stays kept.
void PidReuse(const QString& home) {
    {
        TDrivenProgram first({.Home = home, .PidNamespace = true});
        if (!first.Start())
            GTEST_SKIP() << "no PID namespace here (unshare --pid refused): "
                         << first.Errors().data();
        ASSERT_TRUE(first.WaitUntil(Up)) << first.Errors().data();
        ASSERT_EQ(first.State().value("pid").toInt(), 1);
        first.Request("action Create");
        first.Request("type <kept-across-pid-1/>");
        END_BY_SIGNAL(first);
    }
    ASSERT_TRUE(AnyRecoveryHolds(home, "<kept-across-pid-1/>"));
    TDrivenProgram second({.Home = home, .PidNamespace = true});
    START_UP(second);
    ASSERT_EQ(second.State().value("pid").toInt(), 1);
    const int index = IndexOfTab(second.State(), "Program1");
    ASSERT_GE(index, 0) << "not recovered: " << Captions(second.State()).join(", ").toStdString();
    EXPECT_TRUE(second.Request(QStringLiteral("text %1").arg(index))
                    .value("text")
                    .toString()
                    .contains("<kept-across-pid-1/>"));
    END_BY_SIGNAL(second);
    EXPECT_TRUE(AnyRecoveryHolds(home, "<kept-across-pid-1/>"));
}

// Another program changes an open file on disk; the window says so, and Save
// asks before it writes over the newer text.
void ChangedOnDisk(const QString& home, bool replaced) {
    const QString file = home + "/work/p.zem";
    Write(file, "<program name=\"mine\"/>\n");
    TDrivenProgram program({.Home = home, .Arguments = {file}, .Display = true});
    START_UP(program);
    ASSERT_TRUE(program.WaitUntil(TabCount(3)));
    program.Request("type <edited/>");
    const QByteArray theirs = "<program name=\"theirs\"/>\n";
    if (replaced) {
        Write(home + "/work/new.zem", theirs);
        ASSERT_EQ(::rename((home + "/work/new.zem").toLocal8Bit(), file.toLocal8Bit()), 0);
    } else {
        QFile same(file);
        ASSERT_TRUE(same.open(QIODevice::ReadWrite | QIODevice::Truncate));
        same.write(theirs);
    }
    // The modified tab shows the bar instead of reloading.
    EXPECT_TRUE(program.WaitUntil([](const QJsonObject& s) {
        return s.value("bars").toArray().size() > 0;
    })) << "no bar says the file changed";
    program.Request("action Save");
    ASSERT_TRUE(program.WaitUntil(HasModal)) << "Save wrote without asking";
    EXPECT_EQ(Read(file), theirs);
    program.Request("click Cancel");
    ASSERT_TRUE(program.WaitUntil([](const QJsonObject& s) { return !HasModal(s); }));
    EXPECT_EQ(Read(file), theirs);
    program.Request("action Save");
    ASSERT_TRUE(program.WaitUntil(HasModal));
    program.Request("click Overwrite");
    ASSERT_TRUE(
        program.WaitUntil([&](const QJsonObject&) { return Read(file).contains("<edited/>"); }));
    END_BY_SIGNAL(program);
}

// A recovery folder on a full disk: the newer copy cannot be written, the
// older one stays whole, and standard error says so.
void FullDiskAtExit(const QString& home) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QString recovery = home + "/Recovery";
    ASSERT_TRUE(QDir().mkpath(recovery));
    if (::mount("tmpfs", recovery.toLocal8Bit(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    struct TUnmount {
        QString Path;
        ~TUnmount() { ::umount2(Path.toLocal8Bit(), MNT_DETACH); }
    } unmount{recovery};
    {
        TDrivenProgram first({.Home = home});
        START_UP(first);
        first.Request("action Create");
        first.Request("type <older-copy/>");
        END_BY_SIGNAL(first);
    }
    ASSERT_TRUE(AnyRecoveryHolds(home, "<older-copy/>"));
    TDrivenProgram second({.Home = home});
    START_UP(second);
    ASSERT_GE(IndexOfTab(second.State(), "Program1"), 0);
    second.Request(QStringLiteral("select %1").arg(IndexOfTab(second.State(), "Program1")));
    // Fill the disk, then a text larger than what is left.
    QFile filler(recovery + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    while (filler.write(QByteArray(4096, 'x')) == 4096 && filler.flush()) {
    }
    filler.close();
    second.Request("type <newer-text/>" + QString(8192, 'n'));
    END_BY_SIGNAL(second);
    const QByteArray said = second.Errors();
    EXPECT_TRUE(AnyRecoveryHolds(home, "<older-copy/>")) << "the older copy is gone";
    EXPECT_TRUE(said.contains("Program1")) << "standard error is silent: " << said.data();
}

// A read-only recovery folder: the window starts, says once that crash
// copies are off, and works.
void ReadOnlyRecovery(const QString& home) {
    ASSERT_EQ(::chown(home.toLocal8Bit(), 65534, 65534), 0);
    ASSERT_TRUE(QDir().mkpath(home + "/Recovery"));
    ::chmod((home + "/Recovery").toLocal8Bit(), 0555);
    TDrivenProgram program({.Home = home, .AsNobody = true});
    START_UP(program);
    program.Request("action Create");
    program.Request("type <typed/>");
    END_BY_SIGNAL(program);
    const QByteArray said = program.Errors();
    EXPECT_EQ(said.count("Crash copies"), 1) << said.data();
    EXPECT_TRUE(RecoveryFiles(home).isEmpty());
}

// SIGTERM while a box waits for an answer ends the program at once, after the
// usual closing steps: a box of the start (a kept tab whose file is now a
// folder), and a question of the close (the unsaved text then goes to the
// recovery folder).
void SignalWhileABoxIsUp(const QString& home, bool atStart) {
    if (atStart)
        Write(home + "/Configs/Zem_Developer.config",
              ("<?xml version=\"1.0\"?>\n<Config><Documents><Count>1</Count><Tab0><Name>work</Name>"
               "<Path>" +
               home + "/work</Path></Tab0></Documents></Config>\n")
                  .toUtf8());
    TDrivenProgram program({.Home = home, .Display = true});
    ASSERT_TRUE(program.Start()) << program.Errors().data();
    if (!atStart) {
        ASSERT_TRUE(program.WaitUntil(Up));
        program.Request("action Create");
        program.Request("type <asked-about/>");
        program.Request("action Quit");
    }
    ASSERT_TRUE(program.WaitUntil(HasModal)) << program.Errors().data();
    QElapsedTimer ended;
    ended.start();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitEnd(10000), 0) << program.Errors().data();
    std::printf("SIGTERM with a box up %s: the program ended after %lld ms\n",
                atStart ? "at the start" : "at the close", static_cast<long long>(ended.elapsed()));
    const QStringList log = LogLines(home);
    EXPECT_EQ(log.value(log.size() - 1), "Отсоединение от ядра Zem")
        << log.join('\n').toStdString();
    if (!atStart) {
        EXPECT_TRUE(AnyRecoveryHolds(home, "<asked-about/>"));
    }
}

// A recovery file that is a symbolic link to a file elsewhere is not read.
void SymlinkedRecoveryFile(const QString& home) {
    const QString outside = home + "/outside.txt";
    Write(outside, "ZemRecovery 1\nPath 0\n\nName 6\nSecret\nEncoding 5\nutf-8\nLineEnd 2\nlf\n"
                   "Text 9\n<secret/>\n");
    ASSERT_TRUE(QDir().mkpath(home + "/Recovery"));
    ASSERT_TRUE(QFile::link(outside, home + "/Recovery/999999-0-0.zemrec"));
    TDrivenProgram program({.Home = home});
    START_UP(program);
    EXPECT_LT(IndexOfTab(program.State(), "Secret"), 0);
    END_BY_SIGNAL(program);
    EXPECT_TRUE(QFileInfo(home + "/Recovery/999999-0-0.zemrec").isSymLink());
    QDirIterator copies(home + "/Recovery", {"*.zemrec"}, QDir::Files);
    while (copies.hasNext()) {
        const QString copy = copies.next();
        if (!QFileInfo(copy).isSymLink()) {
            EXPECT_FALSE(Read(copy).contains("<secret/>")) << copy.toStdString();
        }
    }
}

// A 100 MB recovery copy and three kept 10 MB tabs: the window is up while
// they load, and they all arrive whole.
void LargeTextsAtStart(const QString& home) {
    const QByteArray line = QByteArray(99, 'a') + '\n';
    QByteArray ten = "<program>\n" + line.repeated(10 * 1024 * 1024 / line.size()) + "</program>\n";
    QString documents = "<Documents><Count>3</Count><Active>0</Active>";
    for (int i = 0; i < 3; ++i) {
        const QString file = home + QStringLiteral("/work/big%1.zem").arg(i);
        Write(file, ten);
        documents += QStringLiteral("<Tab%1><Name>big%1.zem</Name><Path>%2</Path><Line>5</Line>"
                                    "<Column>1</Column></Tab%1>")
                         .arg(i)
                         .arg(file);
    }
    documents += "</Documents>";
    Write(
        home + "/Configs/Zem_Developer.config",
        ("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Config>" + documents + "</Config>\n")
            .toUtf8());
    const QByteArray hundred = line.repeated(100 * 1024 * 1024 / line.size());
    Write(home + "/Recovery/999999-0-0.zemrec",
          "ZemRecovery 1\nPath 0\n\nName 4\nHuge\nEncoding 5\nutf-8\nLineEnd 2\nlf\nText " +
              QByteArray::number(hundred.size()) + "\n" + hundred + "\n");
    ten.clear();

    QElapsedTimer started;
    started.start();
    TDrivenProgram program({.Home = home, .Display = true});
    START_UP(program);
    const qint64 upAfter = started.elapsed();
    // A copy over 64 MiB is asked about, as Open asks about such a file.
    ASSERT_TRUE(program.WaitUntil(HasModal));
    EXPECT_TRUE(ModalText(program.State()).contains("Huge"))
        << ModalText(program.State()).toStdString();
    program.Request("click Yes");
    ASSERT_TRUE(program.WaitUntil([](const QJsonObject& s) { return !HasModal(s); }));
    // The tab is there at once, before its text: that loads off the window's thread.
    const QJsonObject first = TabNamed(program.State(), "Huge");
    ASSERT_FALSE(first.isEmpty()) << "the recovered tab is not there at once";
    EXPECT_LT(first.value("length").toInt(), hundred.size());
    ASSERT_TRUE(program.WaitUntil(
        [&](const QJsonObject& state) {
            const QJsonObject huge = TabNamed(state, "Huge");
            return huge.value("length").toInt() == hundred.size() &&
                   TabNamed(state, "big2.zem").value("length").toInt() > 10000000;
        },
        120000))
        << Captions(program.State()).join(", ").toStdString();
    std::printf("three kept 10 MB tabs and a 100 MB recovery copy: window up after %lld ms, "
                "texts in after %lld ms\n",
                static_cast<long long>(upAfter), static_cast<long long>(started.elapsed()));
    const QStringList status =
        QString::fromLatin1(
            Read(QStringLiteral("/proc/%1/status").arg(program.State().value("pid").toInteger())))
            .split('\n');
    for (const QString& entry : status)
        if (entry.startsWith("VmHWM:")) {
            const qint64 peakKb = entry.section(':', 1).trimmed().section(' ', 0, 0).toLongLong();
            std::printf("peak memory: %lld MB\n", static_cast<long long>(peakKb / 1024));
        }
    END_BY_SIGNAL(program);
}

// Temporary files that saves of killed windows left beside a program go when
// the program is opened; one whose owner still runs stays, as does any other.
void SaveLeftovers(const QString& home) {
    const QString file = home + "/work/p.zem";
    Write(file, "<program/>\n");
    const pid_t gone = GonePid();
    ASSERT_GT(gone, 0);
    const QString dead = file + QStringLiteral(".tmp-%1-1").arg(gone);
    const QString live = file + QStringLiteral(".tmp-%1-1").arg(::getpid());
    const QString other = home + QStringLiteral("/work/q.zem.tmp-%1-1").arg(gone);
    for (const QString& leftover : {dead, live, other})
        Write(leftover, "half a save");
    TDrivenProgram program({.Home = home, .Arguments = {file}});
    START_UP(program);
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_TRUE(QFileInfo::exists(live));
    EXPECT_TRUE(QFileInfo::exists(other));
    END_BY_SIGNAL(program);
}

// The second window to open a file the first has open asks first, and can
// show it read-only.
void TwoWindowsOnOneFile(const QString& home) {
    const QString file = home + "/work/p.zem";
    Write(file, "<program/>\n");
    TDrivenProgram first({.Home = home, .Arguments = {file}, .Display = true});
    START_UP(first);
    ASSERT_GE(IndexOfTab(first.State(), "p.zem"), 0);
    TDrivenProgram second({.Home = home, .Arguments = {file}, .Display = true});
    ASSERT_TRUE(second.Start()) << second.Errors().data();
    ASSERT_TRUE(second.WaitUntil(HasModal)) << "no question";
    EXPECT_TRUE(ModalText(second.State()).contains("p.zem"));
    ASSERT_TRUE(second.Request("click Read-only view").contains("ok"));
    ASSERT_TRUE(second.WaitUntil(
        [](const QJsonObject& s) { return TabNamed(s, "p.zem").value("readOnly").toBool(); }));
    END_BY_SIGNAL(second);
    END_BY_SIGNAL(first);
}

// A new tab the user discarded at quit does not come back.
void DiscardedNewTab(const QString& home) {
    {
        TDrivenProgram first({.Home = home, .Display = true});
        START_UP(first);
        first.Request("action Create");
        first.Request("type <thrown-away/>");
        first.Request("action Quit");
        ASSERT_TRUE(first.WaitUntil(HasModal));
        first.Request("click Discard");
        ASSERT_EQ(first.WaitEnd(), 0) << first.Errors().data();
    }
    TDrivenProgram second({.Home = home});
    START_UP(second);
    EXPECT_LT(IndexOfTab(second.State(), "Program1"), 0)
        << Captions(second.State()).join(", ").toStdString();
    END_BY_SIGNAL(second);
}

// A family file whose root is not "Config" is copied and used as it is.
void FamilyCopyWithAnotherRoot(const QString& home) {
    const QByteArray family = "<?xml version=\"1.0\"?>\n<Zem><Modules Count=\"0\"/></Zem>\n";
    Write(home + "/Configs/Zem.config", family);
    TDrivenProgram program({.Home = home});
    START_UP(program);
    END_BY_SIGNAL(program);
    const QString copy = home + "/Configs/Zem_Developer_Zem.config";
    EXPECT_TRUE(Read(copy).contains("<Zem>")) << Read(copy).data();
    EXPECT_TRUE(QDir(home + "/Configs").entryList({"*.bad*"}).isEmpty());
}

// Arguments that name no file open the window with a new tab of that name,
// marked as new; nothing is created before a save.
void ArgumentsNamingNoFile(const QString& home) {
    const QString work = home + "/work";
    TDrivenProgram program(
        {.Home = home, .Arguments = {"INSTALL", "missing.zem"}, .WorkingFolder = work});
    program.Start();
    ASSERT_TRUE(program.WaitUntil(Up)) << program.Errors().data();
    const QStringList captions = Captions(program.State());
    EXPECT_TRUE(captions.contains("INSTALL (new)")) << captions.join(", ").toStdString();
    EXPECT_TRUE(captions.contains("missing.zem (new)")) << captions.join(", ").toStdString();
    END_BY_SIGNAL(program);
    EXPECT_TRUE(QDir(work).isEmpty());
}

const TCase Cases[] = {
    {"PidReuse", PidReuse},
    {"ReplacedOnDisk", [](const QString& home) { ChangedOnDisk(home, true); }},
    {"RewrittenOnDisk", [](const QString& home) { ChangedOnDisk(home, false); }},
    {"FullDiskAtExit", FullDiskAtExit},
    {"ReadOnlyRecovery", ReadOnlyRecovery},
    {"SignalWhileABoxIsUpAtTheStart", [](const QString& home) { SignalWhileABoxIsUp(home, true); }},
    {"SignalWhileABoxIsUpAtTheClose",
     [](const QString& home) { SignalWhileABoxIsUp(home, false); }},
    {"SymlinkedRecoveryFile", SymlinkedRecoveryFile},
    {"LargeTextsAtStart", LargeTextsAtStart},
    {"SaveLeftovers", SaveLeftovers},
    {"TwoWindowsOnOneFile", TwoWindowsOnOneFile},
    {"DiscardedNewTab", DiscardedNewTab},
    {"FamilyCopyWithAnotherRoot", FamilyCopyWithAnotherRoot},
    {"ArgumentsNamingNoFile", ArgumentsNamingNoFile},
};

void PrintTo(const TCase& row, std::ostream* out) {
    *out << row.Name;
}

class NothingLost : public ::testing::TestWithParam<TCase> {};

TEST_P(NothingLost, Case) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ::chmod(home.path().toLocal8Bit().constData(), 0755);
    ASSERT_TRUE(QDir().mkpath(home.path() + "/work"));
    GetParam().Run(home.path());
}

INSTANTIATE_TEST_SUITE_P(Rows, NothingLost, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
