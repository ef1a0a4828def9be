#pragma once

// Traces of errors that nobody receives, and checks of invariants.
//
// A strict build (Debug, or any sanitizer build) stops at once where an
// invariant breaks or an error that is not the framework's own gets lost, so
// that tests find it; a release build writes one line to standard error and
// goes on as the code always did. CMake decides which is which through
// ZEM_STRICT_CHECKS (framework/CMakeLists.txt).

#ifndef ZEM_STRICT_CHECKS
#define ZEM_STRICT_CHECKS 0
#endif

namespace kiv {

inline constexpr bool StrictChecks = ZEM_STRICT_CHECKS != 0;

// Notes the error in flight that the caller keeps from going further: one line
// on standard error naming the place and the error. In a strict build an error
// other than an EKivError (a bad_alloc, a logic error, a foreign type) aborts.
// Call only inside a catch block; never raises.
void NoteSwallowed(const char* where) noexcept;

// The failure of ZEM_ASSERT: aborts in a strict build, else writes the line.
void AssertFailed(const char* condition, const char* file, int line) noexcept;

} // namespace kiv

// An invariant the code relies on. The condition is evaluated in every build.
#define ZEM_ASSERT(condition)                                                                      \
    ((condition) ? static_cast<void>(0) : ::kiv::AssertFailed(#condition, __FILE__, __LINE__))
