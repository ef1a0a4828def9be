/*
 * Converts byte offsets in a UTF-8 text to line and column places, with columns in characters or
 * in UTF-16 units, and to the editor's document position, and converts each of these back to an
 * offset. The constructor records line starts, each line's document position, and a running
 * per-line count at every CheckpointBytes boundary. CountTo resumes from those counts, so a
 * forward conversion counts at most CheckpointBytes bytes. The reverse conversions walk the line
 * from its start, one character at a time.
 */
#include "lnTextIndex.h"

#include <algorithm>

namespace zem::language {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Characters and UTF-16 units of a piece of valid UTF-8; each byte counts on
// its own (a lead byte for its character), so pieces add up.
struct TPieceCount {
    int Chars = 0;
    int Units = 0;
};

TPieceCount Count(std::string_view text) {
    TPieceCount count;
    for (unsigned char byte : text) {
        if (IsContinuation(byte))
            continue;
        ++count.Chars;
        // Only a four-byte lead, 0xF0 and above, starts a character that needs a UTF-16 surrogate
        // pair.
        count.Units += byte >= 0xF0 ? 2 : 1;
    }
    return count;
}

} // namespace

TTextIndex::TTextIndex(std::string_view text) : text_(text) {
    lineStarts_.push_back(0);
    documentStarts_.push_back(0);
    std::size_t lineStart = 0;
    int document = 0;
    const std::size_t size = text.size();
    for (std::size_t at = 0; at < size;) {
        const auto found = text.find_first_of("\r\n", at);
        if (found == std::string_view::npos)
            break;
        std::size_t next = found + 1;
        // CR LF is one line break, so the next line starts after both bytes; a lone CR or a lone
        // LF ends a line by itself.
        if (text[found] == '\r' && next < size && text[next] == '\n')
            ++next;
        document += Count(text.substr(lineStart, found - lineStart)).Units + 1;
        lineStarts_.push_back(next);
        documentStarts_.push_back(document);
        lineStart = next;
        at = next;
    }
    checkpoints_.reserve(size / CheckpointBytes + 1);
    TCount count;
    int line = 0;
    // Each checkpoint counts from the start of the line holding `at` up to `at`. The count
    // restarts at a line that began since the previous checkpoint; otherwise it grows by the piece
    // since that checkpoint. `at` also reaches size itself, so every offset up to the end has a
    // checkpoint.
    for (std::size_t at = 0; at <= size; at += CheckpointBytes) {
        const std::size_t from = checkpoints_.empty() ? 0 : at - CheckpointBytes;
        std::size_t start = from;
        while (line + 1 < LineCount() && lineStarts_[line + 1] <= at) {
            ++line;
            count = {};
            start = lineStarts_[line];
        }
        const TPieceCount piece = Count(text.substr(start, at - start));
        count.Chars += piece.Chars;
        count.Units += piece.Units;
        checkpoints_.push_back(count);
    }
}

TTextIndex::TCount TTextIndex::CountTo(int line, std::size_t offset) const {
    const std::size_t lineStart = lineStarts_[line];
    // For offset 600 on a line starting at 100, checkpoint 512 holds the count over bytes 100 to
    // 512, and only bytes 512 to 600 are counted here. A checkpoint at or before the line's start
    // holds the previous line's count, so it is not used.
    const std::size_t checkpoint = offset / CheckpointBytes * CheckpointBytes;
    TCount count;
    std::size_t from = lineStart;
    if (checkpoint > lineStart) {
        count = checkpoints_[checkpoint / CheckpointBytes];
        from = checkpoint;
    }
    const TPieceCount piece = Count(text_.substr(from, offset - from));
    return {count.Chars + piece.Chars, count.Units + piece.Units};
}

std::size_t TTextIndex::LineEnd(int line) const {
    if (line + 1 >= LineCount())
        return text_.size();
    std::size_t end = lineStarts_[line + 1];
    if (end > 0 && text_[end - 1] == '\n')
        --end;
    // This check keeps the end from moving before the line's start; it drops the CR of a lone CR
    // and of a CR LF.
    if (end > lineStarts_[line] && text_[end - 1] == '\r')
        --end;
    return end;
}

std::string_view TTextIndex::Line(int line) const {
    if (line < 0 || line >= LineCount())
        return {};
    return text_.substr(lineStarts_[line], LineEnd(line) - lineStarts_[line]);
}

int TTextIndex::LineOf(std::size_t offset) const {
    const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    return static_cast<int>(after - lineStarts_.begin()) - 1;
}

TLineColumn TTextIndex::Utf16At(std::size_t offset) const {
    const int line = LineOf(offset);
    // An offset on the line's break bytes, or past the text, is clamped to the line's end, so it
    // gets that line's last column.
    return {line, CountTo(line, std::min(offset, LineEnd(line))).Units};
}

TLineColumn TTextIndex::CharAt(std::size_t offset) const {
    const int line = LineOf(offset);
    return {line, CountTo(line, std::min(offset, LineEnd(line))).Chars};
}

int TTextIndex::DocumentPositionAt(std::size_t offset) const {
    const TLineColumn place = Utf16At(offset);
    return documentStarts_[place.Line] + place.Column;
}

std::size_t TTextIndex::OffsetOfUtf16(TLineColumn place) const {
    if (place.Line < 0)
        return 0;
    if (place.Line >= LineCount())
        return text_.size();
    std::size_t at = lineStarts_[place.Line];
    const std::size_t end = LineEnd(place.Line);
    for (int units = 0; at < end;) {
        const unsigned char byte = static_cast<unsigned char>(text_[at]);
        units += byte >= 0xF0 ? 2 : 1;
        // A column that falls between the two units of a surrogate pair stops before that
        // character, giving its start.
        if (units > place.Column)
            break;
        ++at;
        while (at < end && IsContinuation(static_cast<unsigned char>(text_[at])))
            ++at;
    }
    return at;
}

std::size_t TTextIndex::OffsetOfChar(TLineColumn place) const {
    if (place.Line < 0)
        return 0;
    if (place.Line >= LineCount())
        return text_.size();
    std::size_t at = lineStarts_[place.Line];
    const std::size_t end = LineEnd(place.Line);
    for (int chars = 0; at < end && chars < place.Column; ++chars) {
        ++at;
        while (at < end && IsContinuation(static_cast<unsigned char>(text_[at])))
            ++at;
    }
    return at;
}

std::size_t TTextIndex::OffsetOfDocumentPosition(int position) const {
    if (position <= 0)
        return 0;
    // Picks the last line starting at or before the position. A position on a line break becomes
    // that line's end through the clamping in OffsetOfUtf16.
    const auto after = std::upper_bound(documentStarts_.begin(), documentStarts_.end(), position);
    const int line = static_cast<int>(after - documentStarts_.begin()) - 1;
    return OffsetOfUtf16({line, position - documentStarts_[line]});
}

} // namespace zem::language
