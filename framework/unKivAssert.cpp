/*
 * Reports errors that a caller catches and drops, and failed assertions, each as one flushed line
 * on standard error; in a strict build, foreign errors and failed assertions abort.
 */
#include "unKivAssert.h"

#include "unKivTypes.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kiv {

void NoteSwallowed(const char* where) noexcept {
    bool ours = false;
    const char* text = "unknown error";
    // Holding the error keeps its text alive until the line is written.
    const std::exception_ptr error = std::current_exception();
    try {
        // Rethrowing is the only way to learn the type of the stored error; the catch clauses
        // below sort it into the framework's own errors and everything else.
        if (error)
            std::rethrow_exception(error);
        ours = true;
        text = "no error in flight";
    } catch (const EKivError& e) {
        ours = true;
        text = e.what();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    // The flush comes before any abort, so the line is not lost when the process stops.
    std::fprintf(stderr, "%s: error dropped: %s\n", where, text);
    std::fflush(stderr);
    if (StrictChecks && !ours)
        std::abort();
}

void AssertFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::fflush(stderr);
    if (StrictChecks)
        std::abort();
}

} // namespace kiv
