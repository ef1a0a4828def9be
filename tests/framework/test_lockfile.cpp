// Lock files as the windows that share a home folder probe each other's: a
// free lock is a gone holder's, a held one a live holder's, and a file that
// is no regular file of this user tells nothing, whoever may hold it.

#include "TempFolder.h"

#include "unLockFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

namespace {

using kiv::TLockHolder;

TEST(LockFile, AProbeTellsAGoneHolderFromALiveOneAndTrustsOnlyItsOwnFiles) {
    zemtest::TTempFolder temp;
    struct TRow {
        const char* Name;
        std::function<bool(const std::string& path)> Make; // false: cannot here
        TLockHolder Holder;
    };
    int live = -1;
    const TRow rows[] = {
        {"no file", [](const std::string&) { return true; }, TLockHolder::Missing},
        {"a free lock",
         [](const std::string& path) {
             zemtest::WriteFile(path, "");
             return true;
         },
         TLockHolder::Gone},
        {"a held lock",
         [&](const std::string& path) {
             live = kiv::CreateHeldLockFile(path);
             return live >= 0;
         },
         TLockHolder::Live},
        {"a link to a free lock",
         [&](const std::string& path) {
             zemtest::WriteFile(path + ".target", "");
             return ::symlink((path + ".target").c_str(), path.c_str()) == 0;
         },
         TLockHolder::Untrusted},
        {"a folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; },
         TLockHolder::Untrusted},
        // Free, but another user's: its lock says nothing of our windows.
        {"another user's free lock",
         [](const std::string& path) {
             zemtest::WriteFile(path, "");
             return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
         },
         TLockHolder::Untrusted},
    };
    int number = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string path = temp / ("holder" + std::to_string(++number) + ".lock");
        if (!row.Make(path)) {
            std::cout << "skipped \"" << row.Name << "\": needs root to make it\n";
            continue;
        }
        int held = -2;
        EXPECT_EQ(kiv::ProbeLockFile(path, &held), row.Holder);
        if (row.Holder == TLockHolder::Gone) {
            EXPECT_GE(held, 0);
            ::close(held);
        } else {
            EXPECT_EQ(held, -1);
        }
    }
    ASSERT_GE(live, 0);
    ::close(live);
}

} // namespace
