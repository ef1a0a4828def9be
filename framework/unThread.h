#pragma once

// The platform's thread protocol over std::thread: a thread object is created
// suspended and nothing runs until Resume(); Terminate() only raises a flag that
// the body reads through Terminated(); WaitFor() joins.
//
// The destructor requests termination and joins a started thread. Because the
// derived part of the object is gone by the time the base destructor runs, a
// derived class whose Execute uses its own members must stop the thread in its
// own destructor first (Terminate(); WaitFor();).

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kiv {

class TThread {
public:
    TThread() = default;
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    TThread(TThread&&) = delete;
    TThread& operator=(TThread&&) = delete;

    // Starts the body on its own thread; later calls do nothing.
    void Resume();
    // Asks the body to stop; it decides when by reading Terminated().
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // Waits until the body has ended. Returns at once when the thread was never
    // resumed, has already been joined, or when called from the body itself.
    void WaitFor();

    bool Started() const { return started_.load(); }
    bool Finished() const { return finished_.load(); }
    // The message of an error that escaped Execute, "" when none did.
    std::string FatalError() const;

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::thread::id> bodyId_{}; // the body's thread, once it runs
    mutable std::mutex stateLock_;          // guards fatalError_
    std::mutex joinLock_;                   // guards thread_
    std::string fatalError_;
    std::thread thread_;
};

} // namespace kiv
