#pragma once

// The files that the running workbench windows have open, so that a window can
// warn before a file another one edits is edited twice. Each registry (one
// window) writes the absolute paths of its files to "<owner>.open", each ended
// by a NUL byte (a path may hold a line break), and holds an flock on
// "<owner>.lock" for its lifetime. A window is live while its lock is held,
// whatever became of its process id (ids are reused, in containers soon); a
// list whose lock is free is a gone window's, and is ignored and removed.
//
// Usual use (one per window): Set whenever the files of its tabs change (a tab
// opened or closed, a save under a new name), OpenElsewhere before a file is
// opened, Clear (or the destructor) at exit.

#include "unKivTypes.h"

#include <string>
#include <vector>

class TOpenFiles {
public:
    static constexpr const char* ListSuffix = ".open";
    static constexpr const char* LockSuffix = ".lock";

    // Nothing is created until the first Set.
    explicit TOpenFiles(std::string folder);
    // As Clear.
    ~TOpenFiles();
    TOpenFiles(const TOpenFiles&) = delete;
    TOpenFiles& operator=(const TOpenFiles&) = delete;

    // Replaces this window's list with the paths (absolute).
    kiv::Status Set(const std::vector<std::string>& paths);
    // Whether a live window other than this one lists the file; the lists of
    // gone windows met on the way are removed.
    bool OpenElsewhere(const std::string& path);
    // Removes this window's list and lock; a later Set starts again.
    void Clear();

    const std::string& Folder() const { return folder_; }
    // This window's list while it has one, else "".
    std::string ListFile() const;

private:
    // Creates and locks this window's lock file, once.
    void Claim();

    std::string folder_; // ends with '/'
    std::string owner_;  // "" until claimed
    int lockFd_ = -1;
};
