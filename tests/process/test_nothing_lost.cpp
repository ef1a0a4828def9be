// The cases that once lost a user's work, each a row: the built program with
// the test driver in it, started, acted on and ended as a user would.

#include "DrivenProgram.h"
#include "TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/stat.h>

namespace {

using namespace zemtest;

struct TCase {
    const char* Name;
    std::function<void(const QString& home)> Run;
};

bool Up(const QJsonObject& state) {
    return !Tabs(state).isEmpty();
}

// Files in the home's recovery folder that hold texts.
QStringList RecoveryFiles(const QString& home) {
    return QDir(home + "/Recovery").entryList({"*.zemrec"}, QDir::Files | QDir::System);
}

void SmokeRow(const QString& home) {
    TDrivenProgram program({.Home = home});
    ASSERT_TRUE(program.Start()) << program.Errors().data();
    ASSERT_TRUE(program.WaitUntil(Up)) << program.Errors().data();
    EXPECT_TRUE(program.Request("action Create").contains("ok"));
    ASSERT_TRUE(program.WaitUntil([](const QJsonObject& s) { return Tabs(s).size() == 3; }));
    EXPECT_TRUE(program.Request("type <program/>").contains("ok"));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitEnd(), 0) << program.Errors().data();
    EXPECT_EQ(RecoveryFiles(home).size(), 1);
}

const TCase Cases[] = {
    {"SignalKeepsATypedText", SmokeRow},
};

class NothingLost : public ::testing::TestWithParam<TCase> {};

TEST_P(NothingLost, Case) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ::chmod(home.path().toLocal8Bit().constData(), 0755);
    GetParam().Run(home.path());
}

INSTANTIATE_TEST_SUITE_P(Rows, NothingLost, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
