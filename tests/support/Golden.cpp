/*
 * Reads a golden file from the source tree into lines, and joins lines back into one text for
 * comparisons.
 */
#include "Golden.h"

#include <fstream>
#include <stdexcept>

namespace zemtest {

std::vector<std::string> ReadGoldenLines(std::string_view name) {
    const std::string path = std::string(ZEM_SOURCE_DIR) + "/tests/golden/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("no golden copy " + path);
    std::vector<std::string> lines;
    // getline drops each '\n', and a final line end adds no empty line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (lines.empty())
        throw std::runtime_error("the golden copy " + path + " is empty");
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, std::string_view separator) {
    std::string text;
    // For {"a", "b"} and ", " the result is "a, b"; no lines give "".
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += separator;
        text += lines[i];
    }
    return text;
}

} // namespace zemtest
