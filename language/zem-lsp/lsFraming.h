#pragma once

// The base protocol's framing: a header of "Name: value" lines, each ended by
// CR LF, an empty line, then Content-Length bytes of JSON. Bytes arrive in any
// pieces; a header that cannot be read is reported once and the reader looks
// for the next "Content-Length:" to find its way back.
//
// A body over the limit is not counted through: its length may be a lie (a
// header of 10^12 bytes would swallow all that follows). The reader looks
// for the next header instead, quietly, as a JSON body cannot hold one: its
// strings hold no raw line breaks, and outside them "Content-Length" is not
// JSON.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zem::lsp {

class TFrameReader {
public:
    // A header block that never ends is not waited for past this size.
    static constexpr std::size_t MaxHeaderBytes = 64 * 1024;

    enum class TKind {
        Message,   // Body holds the message
        BadHeader, // Error says why; what follows is skipped up to the next header
        TooLarge,  // the body is longer than the limit: skipped up to the next header
    };
    struct TFrame {
        TKind Kind = TKind::Message;
        std::string Body;
        std::string Error;
    };

    explicit TFrameReader(std::size_t maxBodyBytes) : maxBody_(maxBodyBytes) {}

    void Feed(std::string_view bytes);
    // The next complete frame, none while more bytes are needed.
    std::optional<TFrame> Next();
    // Bytes of an unfinished message wait (a client that ends here broke off).
    bool Partial() const;

private:
    void Compact();
    // Drops what was read up to the next header that may follow.
    void Resync();

    std::size_t maxBody_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::optional<std::size_t> body_; // the body's length once its header is read
    bool resyncing_ = false;
    // Skipping a body over the limit: headers that cannot be read are its bytes.
    bool quiet_ = false;
};

// The frame for a message body.
std::string Frame(std::string_view body);

} // namespace zem::lsp
