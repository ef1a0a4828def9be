#pragma once

// Golden copies of the program's fixed texts (tests/golden/): tables of
// phrases, schema texts and catalogue rows, kept apart from the code so that a
// changed character on either side fails a comparison. One line of a file is
// one line or row of the text; the files are UTF-8 with LF line ends.

#include <string>
#include <string_view>
#include <vector>

namespace zemtest {

// The lines of tests/golden/<name>, without their line ends. Raises
// std::runtime_error when the file is missing or empty, so that a comparison
// never passes against nothing.
std::vector<std::string> ReadGoldenLines(std::string_view name);

// The lines joined with separator, no separator after the last.
std::string JoinLines(const std::vector<std::string>& lines, std::string_view separator);

} // namespace zemtest
