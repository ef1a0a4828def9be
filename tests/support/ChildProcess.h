#pragma once

// Faults a user meets that a test running as root cannot meet in its own
// process: a read-only file or folder (root ignores permissions) and a full
// disk. The work runs in a forked child that drops to an ordinary user or
// mounts a small file system of its own, and reports back as text.
//
//   const std::string result = zemtest::RunInChild([&] {
//       if (!zemtest::DropToNobody())
//           return zemtest::SkipReport("no user to drop to");
//       return save() ? std::string() : "the save failed";
//   });
//   if (zemtest::IsSkipReport(result)) GTEST_SKIP() << result;
//   EXPECT_EQ(result, "");

#include <functional>
#include <string>

#include <sys/types.h>

namespace zemtest {

// The user and group ids of "nobody", which the children drop to.
inline constexpr unsigned NobodyId = 65534;

// Runs body in a forked child and answers the text it returned ("" usually
// meaning success), or a text saying how the child ended when it did not
// return (a crash, an exception). Only this thread is copied into the child.
std::string RunInChild(const std::function<std::string()>& body);

// In a child: takes the ids of nobody, leaving root's powers behind. False
// when that is not possible.
bool DropToNobody();

// In a child: gives it a mount namespace of its own with a tmpfs of `bytes`
// bytes on `folder`, which disappears with the child. False when the system
// does not allow it (not root, no namespaces in a container).
bool MountSmallDisk(const std::string& folder, unsigned long bytes);

// The id of a process that has ended and been reaped: one that no process
// has now (until the system hands it out again).
pid_t GonePid();

// Fills the file system that holds `folder` until it takes no more bytes.
void FillDisk(const std::string& folder);

// A result that tells the parent to skip the test, and its test.
std::string SkipReport(const std::string& why);
bool IsSkipReport(const std::string& result);

// Gives path (a file or a folder) to nobody, so that a child that dropped to
// it owns it; raises std::runtime_error when it cannot.
void GiveToNobody(const std::string& path);

} // namespace zemtest
