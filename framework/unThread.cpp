#include "unThread.h"

#include <exception>

namespace kiv {

TThread::~TThread() {
    Terminate();
    if (bodyId_.load() == std::this_thread::get_id()) {
        // Destroyed from its own body: nothing to wait for.
        std::lock_guard guard(joinLock_);
        if (thread_.joinable())
            thread_.detach();
        return;
    }
    std::lock_guard guard(joinLock_);
    if (!thread_.joinable())
        return;
    thread_.join();
}

void TThread::Resume() {
    if (started_.load())
        return; // also keeps the body from locking itself out
    std::lock_guard guard(joinLock_);
    if (started_.exchange(true))
        return;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        started_.store(false); // no thread could be made: the error goes to the caller
        throw;
    }
}

void TThread::Terminate() {
    terminated_.store(true);
}

void TThread::WaitFor() {
    if (bodyId_.load() == std::this_thread::get_id())
        return; // the body cannot wait for itself
    std::lock_guard guard(joinLock_);
    if (!thread_.joinable())
        return;
    thread_.join();
}

std::string TThread::FatalError() const {
    std::lock_guard guard(stateLock_);
    return fatalError_;
}

void TThread::Run() {
    bodyId_.store(std::this_thread::get_id());
    std::string error;
    try {
        Execute();
    } catch (const std::exception& e) {
        error = e.what();
        if (error.empty())
            error = "Unknown error";
    } catch (...) {
        error = "Unknown error";
    }
    if (!error.empty()) {
        std::lock_guard guard(stateLock_);
        fatalError_ = std::move(error);
    }
    finished_.store(true);
}

} // namespace kiv
