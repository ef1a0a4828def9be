/*
 * Checks TThread, whose Execute body runs only after Resume and at most once. Terminate sets a
 * flag the body polls through Terminated, WaitFor joins, Started and Finished report progress, and
 * FatalError keeps the message of an exception that escaped the body. Each helper subclass
 * exercises one path: counting its runs, looping until terminated, throwing a standard or a
 * non-standard exception, or calling WaitFor and Resume from inside its own body. WaitUntil polls
 * with a time limit, so a broken thread fails a test instead of hanging it.
 */
#include "unThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace kiv;
using namespace std::chrono_literals;

namespace {

// Waits up to two seconds for a condition.
template <typename F> bool WaitUntil(F condition) {
    // 400 tries of 5 ms each give about two seconds; the last check after the loop still counts a
    // condition that became true during the final sleep.
    for (int i = 0; i < 400; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

class CountingThread : public TThread {
public:
    // Stops and joins before runs is destroyed, so the body never touches a member that is gone.
    ~CountingThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<int> runs{0};

protected:
    void Execute() override { ++runs; }
};

// Loops until asked to stop; touches only outside state and the base class.
class LoopingThread : public TThread {
public:
    LoopingThread(std::atomic<bool>& running, std::atomic<bool>& sawTerminate)
        : running_(&running), sawTerminate_(&sawTerminate) {}

protected:
    void Execute() override {
        // The pointers are copied before the loop, so the body reads no member of this class while
        // it loops; DestructorRequestsTerminationAndJoins destroys the object while that loop is
        // still running.
        std::atomic<bool>* running = running_;
        std::atomic<bool>* saw = sawTerminate_;
        running->store(true);
        while (!Terminated())
            std::this_thread::sleep_for(1ms);
        saw->store(true);
    }

private:
    std::atomic<bool>* running_;
    std::atomic<bool>* sawTerminate_;
};

class ThrowingThread : public TThread {
public:
    explicit ThrowingThread(bool standard) : standard_(standard) {}
    // Joins so the body has ended before standard_ is destroyed.
    ~ThrowingThread() override { WaitFor(); }

protected:
    void Execute() override {
        if (standard_)
            throw std::runtime_error("boom");
        // A non-standard exception; EscapingErrorIsKept expects FatalError to report it as
        // "Unknown error".
        throw 42;
    }

private:
    bool standard_;
};

class SelfWaitingThread : public TThread {
public:
    ~SelfWaitingThread() override { WaitFor(); }
    std::atomic<bool> done{false};

protected:
    void Execute() override {
        WaitFor(); // must not deadlock
        Resume();  // must not start a second body
        // Set only after both calls above have returned, so done being true shows that neither one
        // blocked.
        done = true;
    }
};

} // namespace

TEST(Thread, NothingRunsBeforeResume) {
    CountingThread t;
    // Gives a thread that started too early time to run, so a run before Resume would show in
    // runs.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(t.runs.load(), 0);
    EXPECT_FALSE(t.Started());
    EXPECT_FALSE(t.Finished());
    t.Resume();
    EXPECT_TRUE(t.Started());
    t.WaitFor();
    EXPECT_EQ(t.runs.load(), 1);
    EXPECT_TRUE(t.Finished());
    // An empty FatalError means the body returned normally.
    EXPECT_EQ(t.FatalError(), "");
}

TEST(Thread, ResumeTwiceRunsOnce) {
    CountingThread t;
    t.Resume();
    t.Resume();
    t.WaitFor();
    // A Resume after the body has finished must not run it again, so runs stays 1.
    t.Resume();
    t.WaitFor();
    EXPECT_EQ(t.runs.load(), 1);
}

TEST(Thread, NeverResumedThreadIsDropped) {
    auto t = std::make_unique<CountingThread>();
    // With no Resume there is nothing to join, so WaitFor returns and Finished stays false.
    t->WaitFor(); // returns at once
    EXPECT_FALSE(t->Finished());
    // Destroying a thread that never started must not block in its destructor's WaitFor.
    t.reset();
    SUCCEED();
}

TEST(Thread, TerminateIsSeenByTheBody) {
    std::atomic<bool> running{false}, saw{false};
    LoopingThread t(running, saw);
    EXPECT_FALSE(t.Terminated());
    t.Resume();
    // ASSERT, so the later checks are skipped if the body never started within the time limit.
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
    EXPECT_FALSE(saw.load());
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    t.WaitFor();
    EXPECT_TRUE(saw.load());
    EXPECT_TRUE(t.Finished());
}

TEST(Thread, DestructorRequestsTerminationAndJoins) {
    std::atomic<bool> running{false}, saw{false};
    {
        LoopingThread t(running, saw);
        t.Resume();
        ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
    }
    // saw is already true once the scope ends, so the destructor waited until the body had seen
    // the stop request.
    EXPECT_TRUE(saw.load());
}

TEST(Thread, TerminateBeforeResumeIsSeenAtOnce) {
    std::atomic<bool> running{false}, saw{false};
    LoopingThread t(running, saw);
    t.Terminate();
    // A stop requested before Resume still lets the body run (running becomes true), but its loop
    // exits on the first check.
    t.Resume();
    t.WaitFor();
    EXPECT_TRUE(running.load());
    EXPECT_TRUE(saw.load());
}

TEST(Thread, EscapingErrorIsKept) {
    ThrowingThread t(true);
    t.Resume();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(t.FatalError(), "boom");

    ThrowingThread u(false);
    u.Resume();
    u.WaitFor();
    EXPECT_EQ(u.FatalError(), "Unknown error");
}

TEST(Thread, BodyMayCallWaitForAndResumeOnItself) {
    SelfWaitingThread t;
    t.Resume();
    // Polls instead of calling WaitFor, so a body that deadlocks on its own WaitFor fails after
    // two seconds rather than hanging the run.
    ASSERT_TRUE(WaitUntil([&] { return t.Finished(); }));
    t.WaitFor();
    EXPECT_TRUE(t.done.load());
}
