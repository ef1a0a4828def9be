/*
 * Splits a byte stream that arrives in arbitrary pieces into base-protocol messages, and builds
 * the outgoing frame for a body. Feed only appends to buffer_. Next reads from pos_: it skips
 * blank lines, finds the end of a header block, takes the length from ParseHeader and then waits
 * in body_ until that many bytes are present. A header that cannot be read, or a body over
 * maxBody_, sends the reader through Resync to hunt for the next literal "Content-Length:". While
 * an oversized body is skipped, quiet_ keeps the bad headers found there from being reported.
 */
#include "lsFraming.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zem::lsp {

namespace {

// Names are compared without case against LengthName, but Resync and Next search only for the
// exact spelling in LengthHeader.
constexpr std::string_view LengthName = "content-length";
constexpr std::string_view LengthHeader = "Content-Length:";

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The body's length named by a header block, or why there is none.
std::optional<std::size_t> ParseHeader(std::string_view block, std::string& error) {
    std::optional<std::size_t> length;
    while (!block.empty()) {
        const std::size_t end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        // The block excludes the final blank line, so its last line has no CR LF and npos ends the
        // loop.
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        const std::size_t colon = line.find(':');
        // A colon in first place means an empty name.
        if (colon == std::string_view::npos || colon == 0) {
            error = "a header line without a name: \"" + std::string(line.substr(0, 80)) + "\"";
            return std::nullopt;
        }
        if (!EqualsIgnoringCase(Trim(line.substr(0, colon)), LengthName))
            continue; // Content-Type and the rest say nothing we need
        const std::string_view value = Trim(line.substr(colon + 1));
        std::size_t parsed = 0;
        const auto [stop, fault] =
            std::from_chars(value.data(), value.data() + value.size(), parsed);
        // A sign, trailing text such as "12x", or a value too big for size_t all fail here.
        if (value.empty() || fault != std::errc() || stop != value.data() + value.size()) {
            error = "Content-Length is not a number: \"" + std::string(value.substr(0, 80)) + "\"";
            return std::nullopt;
        }
        // When Content-Length appears twice, the last one wins.
        length = parsed;
    }
    if (!length)
        error = "a header without Content-Length";
    return length;
}

} // namespace

void TFrameReader::Feed(std::string_view bytes) {
    buffer_.append(bytes);
}

// True while an oversized body is being skipped, while a body is awaited, or while anything other
// than CR and LF is left past pos_, including a tail kept by Resync.
bool TFrameReader::Partial() const {
    return quiet_ || body_.has_value() ||
           buffer_.find_first_not_of("\r\n", pos_) != std::string::npos;
}

void TFrameReader::Compact() {
    // Amortised: the buffer moves only once half of it is read.
    if (pos_ > 0 && pos_ * 2 >= buffer_.size()) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
}

void TFrameReader::Resync() {
    // The search starts one past pos_, so the header that just failed is not found again and
    // retried forever; that header may itself begin with "Content-Length:".
    const std::size_t next = buffer_.find(LengthHeader, pos_ + 1);
    if (next != std::string::npos) {
        pos_ = next;
        resyncing_ = false;
    } else {
        // Keep a tail that may be the start of a header cut in two.
        pos_ = std::max(pos_, buffer_.size() - std::min(buffer_.size(), LengthHeader.size()));
        resyncing_ = true;
    }
    Compact();
}

std::optional<TFrameReader::TFrame> TFrameReader::Next() {
    while (true) {
        if (body_) {
            if (buffer_.size() - pos_ < *body_)
                return std::nullopt;
            TFrame frame;
            frame.Body = buffer_.substr(pos_, *body_);
            pos_ += *body_;
            body_.reset();
            Compact();
            return frame;
        }
        // Here the search starts at pos_ itself, since the kept tail may be the header's first
        // bytes.
        if (resyncing_) {
            const std::size_t next = buffer_.find(LengthHeader, pos_);
            if (next == std::string::npos) {
                Resync();
                return std::nullopt;
            }
            pos_ = next;
            resyncing_ = false;
        }
        // Blank lines between messages are tolerated.
        while (pos_ + 1 < buffer_.size() && buffer_.compare(pos_, 2, "\r\n") == 0)
            pos_ += 2;
        const std::size_t end = buffer_.find("\r\n\r\n", pos_);
        if (end == std::string::npos) {
            if (buffer_.size() - pos_ <= MaxHeaderBytes)
                return std::nullopt;
            TFrame frame{TKind::BadHeader, {}, "a header longer than 64 KiB"};
            Resync();
            // While an oversized body is being skipped, an unreadable header is taken as body
            // bytes: nothing is reported and the search goes on.
            if (quiet_)
                continue;
            return frame;
        }
        std::string error;
        const std::optional<std::size_t> length =
            ParseHeader(std::string_view(buffer_).substr(pos_, end - pos_), error);
        if (!length) {
            TFrame frame{TKind::BadHeader, {}, error};
            Resync();
            if (quiet_)
                continue;
            return frame;
        }
        pos_ = end + 4;
        if (*length > maxBody_) {
            TFrame frame{TKind::TooLarge,
                         {},
                         "a message of " + std::to_string(*length) + " bytes, over the limit of " +
                             std::to_string(maxBody_)};
            // pos_ now points at the body's first byte; the resyncing branch of the next call
            // searches from there instead of counting the length through.
            resyncing_ = true;
            quiet_ = true;
            Compact();
            return frame;
        }
        // A readable header in range ends any quiet skipping.
        quiet_ = false;
        body_ = *length;
    }
}

std::string Frame(std::string_view body) {
    std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    frame.append(body);
    return frame;
}

} // namespace zem::lsp
