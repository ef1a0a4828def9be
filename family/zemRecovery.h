#pragma once

// The recovery folder: copies of the texts of modified code tabs, so that a
// crash, a kill or a shutdown signal loses no edit. Each store is one owner
// (a window of one process): its files are "<owner>-<key>.zemrec" and it holds
// a lock on "<owner>.lock" while it lives, so that several workbenches can
// share a home folder. An owner name is "<base>-<n>" (the base is the process
// id) and is never used again while a lock file or a copy of that name is
// left, so that a process that gets a crashed one's id takes its copies over
// instead of writing over them. A later store takes over only the files of
// owners whose lock is free, that is owners that are gone; it moves them to
// its own keys without reading their texts, which are read later (off the
// window's thread for long ones).
//
// Only regular files of the current user are read, never through a symbolic
// link; a folder that cannot be used (read-only, a link, not a folder) turns
// the store off, which every call then answers without trying again.
//
// Usual use: TakeOver at start (the copies come back under keys of the new
// owner, their texts through Read), Write for each modified tab when the user
// pauses, Remove when the tab is saved or discarded, RemoveAll at a normal
// close; after a signal or a crash the files stay for the next start.

#include "zemProgramFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct TRecoveryEntry {
    std::string Path; // the file the tab shows; empty for a tab without one
    std::string Name; // the tab's caption
    TProgramFormat Format;
    std::string Text; // UTF-8, lines end with '\n'

    friend bool operator==(const TRecoveryEntry&, const TRecoveryEntry&) = default;
};

// A copy taken over: what its file says of the tab, its text left in the file.
struct TRecoveredCopy {
    int Key = -1;
    std::string File; // the copy under the new owner's key
    std::string Path;
    std::string Name;
    TProgramFormat Format;
    std::uint64_t TextSize = 0; // bytes

    friend bool operator==(const TRecoveredCopy&, const TRecoveredCopy&) = default;
};

class TRecoveryStore {
public:
    static constexpr const char* Suffix = ".zemrec";

    static constexpr const char* TextDamaged = "the recovery file is damaged";
    static constexpr const char* TextLink = "it is a symbolic link";
    static constexpr const char* TextNotRegular = "it is not a regular file";
    static constexpr const char* TextNotOwned = "it belongs to another user";
    static constexpr const char* TextFolderLink = "the recovery folder \"%s\" is a symbolic link";

    struct TTakeOver {
        kiv::Status Status; // failed: the folder cannot be used, nothing taken
        std::vector<TRecoveredCopy> Copies;
        std::vector<std::string> Skipped; // files that could not be read, left where they are
    };

    // Nothing is created until the first Write or TakeOver. The owner's base
    // is the process id unless a test names another.
    explicit TRecoveryStore(std::string folder, std::string ownerBase = {});
    // Releases the lock; the files stay.
    ~TRecoveryStore();
    TRecoveryStore(const TRecoveryStore&) = delete;
    TRecoveryStore& operator=(const TRecoveryStore&) = delete;

    // Writes the entry under the key, replacing the file atomically; a failed
    // write leaves the key's older file as it was.
    kiv::Status Write(int key, const TRecoveryEntry& entry);
    // Removes the key's file; a missing one is no error.
    void Remove(int key);
    // Removes every file of this owner and its lock file.
    void RemoveAll();
    // The copies of owners that are gone, moved to fresh keys of this owner
    // (from firstKey on) in the order they were written. A copy that `accept`
    // refuses stays where it is; a file that cannot be read (damaged, a link,
    // not a regular file of this user) too, named in Skipped. In a folder that
    // takes no new file the copies are offered where they are (File), with
    // Status failed: the store is off.
    TTakeOver TakeOver(int firstKey, const std::function<bool(const TRecoveredCopy&)>& accept = {});
    // A taken copy whose text could not be used goes to a name of no living
    // owner, so that the next start finds it again; answers where it is.
    std::string Leave(int key);

    // The owner's name and lock, claimed now if not yet; a failure (remembered)
    // says why the folder cannot be used.
    kiv::Status Claim();
    // The failure that turned the store off; ok while it works.
    const kiv::Status& Off() const { return off_; }

    const std::string& Folder() const { return folder_; }
    // Empty until claimed.
    const std::string& Owner() const { return owner_; }
    std::string FileOf(int key) const;

    // The file's bytes and back; Parse raises EKivError for a damaged file.
    static std::string Serialize(const TRecoveryEntry& entry);
    static TRecoveryEntry Parse(std::string_view bytes);
    // Reads a recovery file under the rules above; safe on any thread.
    static kiv::Result<TRecoveryEntry> Read(const std::string& file);

private:
    std::string folder_; // ends with "/"
    std::string base_;   // owner names are "<base>-<n>"
    std::string owner_;  // set by Claim
    int lockFd_ = -1;    // holds the owner's lock while the store lives
    kiv::Status off_;    // why the folder cannot be used
    // Copies offered where they lie, by key: a folder that takes no new file.
    std::map<int, std::string> inPlace_;
};
