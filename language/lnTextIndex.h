#pragma once

// Places in a UTF-8 text in the units each side counts in: a byte offset
// inside the service, (line, UTF-16 column) for the Language Server Protocol,
// (line, character column) and the document position for the editor, whose
// document counts UTF-16 units and one position for each line break. A line
// ends at LF, CR LF or a lone CR; lines and columns count from 0.

#include <cstddef>
#include <string_view>
#include <vector>

namespace zem::language {

struct TLineColumn {
    int Line = 0;
    int Column = 0;
    bool operator==(const TLineColumn&) const = default;
};

class TTextIndex {
public:
    // Keeps a view: the text outlives the index.
    explicit TTextIndex(std::string_view text);

    int LineCount() const { return static_cast<int>(lineStarts_.size()); }
    // The line's bytes without its line break.
    std::string_view Line(int line) const;
    int LineOf(std::size_t offset) const;

    TLineColumn Utf16At(std::size_t offset) const;
    TLineColumn CharAt(std::size_t offset) const;
    int DocumentPositionAt(std::size_t offset) const;

    // The reverse ways clamp: a column past the line's end is its end, a line
    // past the last is the text's end, and a place inside a character is its
    // start.
    std::size_t OffsetOfUtf16(TLineColumn place) const;
    std::size_t OffsetOfChar(TLineColumn place) const;
    std::size_t OffsetOfDocumentPosition(int position) const;

    // Counts are kept every this many bytes, so that a place on a long line
    // costs at most this much counting.
    static constexpr std::size_t CheckpointBytes = 256;

private:
    std::size_t LineEnd(int line) const;
    // Characters and UTF-16 units from the line's start to the offset.
    struct TCount {
        int Chars = 0;
        int Units = 0;
    };
    TCount CountTo(int line, std::size_t offset) const;

    std::string_view text_;
    std::vector<std::size_t> lineStarts_;
    // The document position of each line's start.
    std::vector<int> documentStarts_;
    // For each multiple of CheckpointBytes: what its line holds before it.
    std::vector<TCount> checkpoints_;
};

} // namespace zem::language
