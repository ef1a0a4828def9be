#pragma once

// Lock files held for the life of their holder (an flock on an open file):
// how the windows that share a home folder tell a live one from a gone one,
// whatever became of its process id (ids are reused, in containers at once).
// The recovery folder and the list of open files both name their holders so.

#include <string>

namespace kiv {

// Creates the lock file (never through a link) and takes its lock. Answers the
// descriptor that holds it, or -1 when the name is taken: the file exists, or
// another process took it for a gone holder's and removed it meanwhile.
// Raises EKivError naming the file for any other failure.
int CreateHeldLockFile(const std::string& path);

enum class TLockHolder {
    Missing,   // no lock file
    Gone,      // its lock was free: now held by the caller
    Live,      // its holder runs
    Untrusted, // not a regular file of this user (a link, another user's): tells nothing
};

// Looks at an existing holder's lock file, never through a link. On Gone,
// `*held` is the descriptor that now holds the lock (the caller removes the
// file, then closes it); else -1.
TLockHolder ProbeLockFile(const std::string& path, int* held);

} // namespace kiv
