#pragma once

// The recovery folder: copies of the texts of modified code tabs, so that a
// crash, a kill or a shutdown signal loses no edit. Each store is one owner
// (a window of one process): its files are "<owner>-<key>.zemrec" and it holds
// a lock on "<owner>.lock" while it lives, so that several workbenches can
// share a home folder. A later store takes over only the files of owners
// whose lock is free, that is owners that are gone.
//
// Usual use: TakeOver at start (the texts come back under keys of the new
// owner), Write for each modified tab when the user pauses, Remove when the
// tab is saved or discarded, RemoveAll at a normal close; after a signal or a
// crash the files stay for the next start.

#include "zemProgramFile.h"

#include <string>
#include <utility>
#include <vector>

struct TRecoveryEntry {
    std::string Path; // the file the tab shows; empty for a tab without one
    std::string Name; // the tab's caption
    TProgramFormat Format;
    std::string Text; // UTF-8, lines end with '\n'

    friend bool operator==(const TRecoveryEntry&, const TRecoveryEntry&) = default;
};

class TRecoveryStore {
public:
    static constexpr const char* Suffix = ".zemrec";

    // Nothing is created until the first Write or TakeOver.
    explicit TRecoveryStore(std::string folder);
    // Releases the lock; the files stay.
    ~TRecoveryStore();
    TRecoveryStore(const TRecoveryStore&) = delete;
    TRecoveryStore& operator=(const TRecoveryStore&) = delete;

    // Writes the entry under the key, replacing the file atomically.
    kiv::Status Write(int key, const TRecoveryEntry& entry);
    // Removes the key's file; a missing one is no error.
    void Remove(int key);
    // Removes every file of this owner and its lock file.
    void RemoveAll();
    // The entries of owners that are gone, written under fresh keys of this
    // owner (from firstKey on), their old files removed. A file that cannot be
    // read is left where it is, named in `skipped`.
    std::vector<std::pair<int, TRecoveryEntry>>
    TakeOver(int firstKey, std::vector<std::string>* skipped = nullptr);

    const std::string& Folder() const { return folder_; }
    const std::string& Owner() const { return owner_; }
    std::string FileOf(int key) const;

    // The file's bytes and back; Parse raises EKivError for a damaged file.
    static std::string Serialize(const TRecoveryEntry& entry);
    static TRecoveryEntry Parse(std::string_view bytes);

private:
    void Claim();

    std::string folder_; // ends with "/"
    std::string owner_;  // "<pid>-<number in this process>"
    int lockFd_ = -1;    // holds the owner's lock while the store lives
};
