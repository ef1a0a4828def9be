#pragma once

// Reading what the program wrote to a text log. A log line is
//   "yyyy.mm.dd hh:nn:ss:zzz TYPE    Cat: text" CR LF
// in Windows-1251; the type word and the category may be missing.

#include <string>
#include <string_view>
#include <vector>

namespace zemtest {

// The lines of a log's bytes without their CR LF ends. An unterminated tail is
// kept, so that a missing line end shows in a test's comparison.
std::vector<std::string> SplitLogLines(std::string_view content);

// The lines of a log file, as UTF-8; none when the file is missing.
std::vector<std::string> ReadLogLines(const std::string& path);

// The texts of a log file's lines: what follows the "Cat: " after the time
// stamp. With a category, only that category's lines are cut, so a line of
// another category stays whole and shows in a comparison. A line without the
// prefix stays whole too.
std::vector<std::string> ReadLogBodies(const std::string& path, std::string_view category = {});

} // namespace zemtest
