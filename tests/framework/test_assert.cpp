/*
 * Tests the assertion helpers in both build kinds. NoteSwallowed, called inside a catch-all block,
 * writes one line "where: error dropped: text" to standard error. For EKivError it only writes;
 * for any other exception a strict build aborts after writing. ZEM_ASSERT evaluates its condition
 * once. A failed condition aborts a strict build and is otherwise logged with the file and the
 * condition text.
 */
#include "unKivAssert.h"
#include "unKivTypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Drops whatever `raise` throws, through the helper.
void DropAt(const char* where, const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        kiv::NoteSwallowed(where);
    }
}

struct TDropCase {
    const char* Kind;
    std::function<void()> Raise;
    std::string Line; // what standard error gets
    bool Ours;        // an EKivError: never stops the program
};

// A thrown int has no message and is reported as "unknown error".
const TDropCase DropCases[] = {
    {"kiv", [] { throw kiv::EKivError("no library"); }, "here: error dropped: no library\n", true},
    {"std", [] { throw std::runtime_error("boom"); }, "here: error dropped: boom\n", false},
    {"bad_alloc", [] { throw std::bad_alloc(); }, "here: error dropped: std::bad_alloc\n", false},
    {"foreign", [] { throw 42; }, "here: error dropped: unknown error\n", false},
};

TEST(NoteSwallowed, WritesOneLineAndStopsAStrictBuildOnlyForForeignErrors) {
    for (const TDropCase& row : DropCases) {
        // In a strict build, every row except the EKivError row must abort, and its line is
        // matched as a pattern in the dying process's output.
        if (kiv::StrictChecks && !row.Ours) {
            EXPECT_DEATH(DropAt("here", row.Raise), row.Line) << row.Kind;
            continue;
        }
        ::testing::internal::CaptureStderr();
        DropAt("here", row.Raise);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.Line) << row.Kind;
    }
}

TEST(ZemAssert, HoldingConditionIsSilentAndEvaluatedOnce) {
    int evaluated = 0;
    ::testing::internal::CaptureStderr();
    // The increment inside the condition counts evaluations; a second evaluation would make
    // evaluated 2.
    ZEM_ASSERT(++evaluated == 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(evaluated, 1);
}

TEST(ZemAssert, BrokenConditionAbortsInAStrictBuildAndIsLoggedOtherwise) {
    const int index = 7;
    if (kiv::StrictChecks) {
        EXPECT_DEATH(ZEM_ASSERT(index < 5), "assertion failed: index < 5");
        return;
    }
    ::testing::internal::CaptureStderr();
    ZEM_ASSERT(index < 5);
    const std::string line = ::testing::internal::GetCapturedStderr();
    // The logged line starts with the source file and its line, then the condition.
    EXPECT_NE(line.find("test_assert.cpp:"), std::string::npos) << line;
    EXPECT_NE(line.find(": assertion failed: index < 5\n"), std::string::npos) << line;
}

} // namespace
