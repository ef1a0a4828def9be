#pragma once

// The built zem-tasks as a child process a test watches: started on a bus of
// the test's own, perhaps as the user nobody or with a library preloaded,
// its standard error read and its end told apart from a start that failed.
//
//   zemtest::TTasksProcess tasks({.Address = bus.Address(), .Database = path});
//   ASSERT_TRUE(tasks.WaitServing()) << tasks.Errors();
//   ... calls ...
//   EXPECT_TRUE(tasks.Stop(SIGTERM));

#include <QProcess>

#include <string>
#include <vector>

namespace zemtest {

struct TTasksRun {
    std::string Address;
    std::string Database;
    int LeaseSeconds = 60;
    std::vector<std::string> Environment; // "NAME=value", added to the test's
    bool AsNobody = false;                // through setpriv
};

class TTasksProcess {
public:
    explicit TTasksProcess(const TTasksRun& run);
    ~TTasksProcess(); // kills it when it still runs
    TTasksProcess(const TTasksProcess&) = delete;
    TTasksProcess& operator=(const TTasksProcess&) = delete;

    // Waits until it owns org.zem.Tasks; false when it ended first or did
    // not come up in time.
    bool WaitServing(int milliseconds = 10000);
    // Sends the signal and waits for the end; false when it did not end.
    bool Stop(int signal, int milliseconds = 10000);
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    // Whether it ended by exit(0), not by a signal or a failure.
    bool EndedCleanly() const;
    std::string Errors(); // standard error so far

private:
    std::string address_;
    QProcess process_;
    std::string errors_;
};

} // namespace zemtest
