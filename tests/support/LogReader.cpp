/*
 * Splits a Windows-1251 log into UTF-8 lines and cuts each line down to the text after its
 * category marker.
 */
#include "LogReader.h"

#include "TempFolder.h"

#include "unCodec1251.h"

namespace zemtest {

namespace {

constexpr std::size_t StampLength = 23; // "yyyy.mm.dd hh:nn:ss:zzz"

} // namespace

std::vector<std::string> SplitLogLines(std::string_view content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find("\r\n", start);
        if (end == std::string_view::npos)
            end = content.size();
        lines.emplace_back(content.substr(start, end - start));
        // start skips the two-byte CR LF: "a\r\nb" gives "a" and "b", a trailing CR LF adds no
        // empty line, and a lone LF stays inside its line.
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> ReadLogLines(const std::string& path) {
    return SplitLogLines(kiv::Cp1251ToUtf8(ReadFile(path)));
}

std::vector<std::string> ReadLogBodies(const std::string& path, std::string_view category) {
    const std::string marker = std::string(category) + ": ";
    std::vector<std::string> bodies = ReadLogLines(path);
    for (std::string& line : bodies) {
        // The search starts after the stamp, still 23 bytes after conversion because it is ASCII;
        // the first marker found is the one cut.
        const std::size_t at = line.find(marker, StampLength);
        if (at != std::string::npos)
            line.erase(0, at + marker.size());
    }
    return bodies;
}

} // namespace zemtest
