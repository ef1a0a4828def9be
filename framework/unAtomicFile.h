#pragma once

// Replacing a file whole, so that a crash or a full disk never leaves it
// truncated: configuration documents, program files and the recovery folder
// all save through here.

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Replaces a file whole: a temporary file beside it (<file>.tmp-<pid>-<start>-<n>),
// synced and renamed over it, keeping the old file's permissions; rewritten in
// place where only the file is writable, its old contents written back when
// that fails; a file without write permission is never replaced. A symbolic
// link is followed. Raises EKivError naming the file and the reason.
void WriteFileAtomically(const std::string& fileName, std::string_view bytes);

// Removes the temporary files that writes of `fileName` left beside it in
// processes that no longer run (killed during a save), also when a later
// process, this one included, was given the same id; answers their paths.
std::vector<std::string> RemoveStaleSaveFiles(const std::string& fileName);

} // namespace kiv
