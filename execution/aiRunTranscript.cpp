/*
 * TRunTranscript keeps each report of a run in a temporary file. Under the lock, Append writes
 * each report as one record "line:column:text", with CR and LF written as "#13" and "#10", and
 * gathers records in memory until PendingLimit bytes wait. SaveTo flushes, reads the file back in
 * pieces and writes it out as one file through WriteFileAtomically, keeping or dropping each
 * record's place. A failure to make or write the file is kept in failure_; from then on, records
 * are only counted, and SaveTo answers that failure.
 */
#include "aiRunTranscript.h"

#include "unAtomicFile.h"
#include "unFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// Kept in memory up to this much before it goes to the file.
constexpr std::size_t PendingLimit = 1 << 16;

int MakeSpool() {
    const char* folder = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    const std::string dir = folder && *folder ? folder : "/tmp";
    // O_TMPFILE makes a file without a name, so nothing stays in the folder once the descriptor is
    // closed.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/zem-report-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

void AppendNumber(std::string& out, int value) {
    char digits[16];
    int count = 0;
    // Negative values are written as 0, the unknown place. For 307 the digits 7, 0, 3 are gathered
    // and then written in reverse as "307".
    unsigned number = value > 0 ? static_cast<unsigned>(value) : 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0)
        out += digits[--count];
}

} // namespace

TRunTranscript::TRunTranscript() : file_(MakeSpool()) {
    if (!file_.valid())
        failure_ = std::string(TextNoSpool) + ": " + std::strerror(errno);
}

void TRunTranscript::Append(std::string_view text, int line, int column) {
    std::lock_guard guard(lock_);
    ++reports_;
    // The count still grows after a failure, so Reports is always the number of Append calls.
    if (!failure_.empty())
        return;
    // Each record carries its place; the save leaves it out when not asked.
    AppendNumber(pending_, line);
    pending_ += ':';
    AppendNumber(pending_, column);
    pending_ += ':';
    std::size_t from = 0;
    // Line breaks are escaped so that a record ends only at its own "\n": "a\r\nb" becomes
    // "a#13#10b".
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r' && text[at] != '\n')
            continue;
        pending_.append(text.substr(from, at - from));
        pending_ += text[at] == '\r' ? "#13" : "#10";
        from = at + 1;
    }
    pending_.append(text.substr(from));
    pending_ += '\n';
    if (pending_.size() >= PendingLimit)
        FlushLocked();
}

void TRunTranscript::Flush() {
    std::lock_guard guard(lock_);
    FlushLocked();
}

void TRunTranscript::FlushLocked() const {
    if (!failure_.empty() || pending_.empty())
        return;
    std::size_t done = 0;
    while (done < pending_.size()) {
        // Each write starts at written_ plus what is done, so a short write goes on where it
        // stopped; EINTR retries.
        const ssize_t count = ::pwrite(file_.get(), pending_.data() + done, pending_.size() - done,
                                       static_cast<off_t>(written_ + done));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Fail drops the pending records and frees their memory, since none will be written.
            Fail(std::strerror(errno));
            return;
        }
        done += static_cast<std::size_t>(count);
    }
    written_ += done;
    pending_.clear();
}

void TRunTranscript::Fail(const std::string& reason) const {
    failure_ = reason;
    pending_.clear();
    pending_.shrink_to_fit();
}

bool TRunTranscript::Complete() const {
    std::lock_guard guard(lock_);
    return failure_.empty();
}

std::size_t TRunTranscript::Reports() const {
    std::lock_guard guard(lock_);
    return reports_;
}

bool TRunTranscript::SaveTo(const std::string& path, bool positions, std::string& error) const {
    std::lock_guard guard(lock_);
    FlushLocked();
    if (!failure_.empty()) {
        error = kiv::Format(TextIncomplete, {failure_});
        return false;
    }
    try {
        // The records become lines: "L:C:" kept where asked for and known.
        std::string out;
        // The output is never longer than the file, because places are only kept or dropped.
        out.reserve(static_cast<std::size_t>(written_));
        std::vector<char> piece(1 << 20);
        std::string prefix; // of the record under way, while it is not whole
        // A record's "L:C:" prefix may be split between two pieces, so it is gathered a byte at a
        // time until its second colon.
        bool inPrefix = true;
        for (std::uint64_t at = 0; at < written_;) {
            const ssize_t count =
                ::pread(file_.get(), piece.data(), piece.size(), static_cast<off_t>(at));
            if (count < 0 && errno == EINTR)
                continue;
            // A zero read before written_ is reached means the file holds less than was written.
            if (count <= 0) {
                error = kiv::Format(TextIncomplete,
                                    {count < 0 ? std::strerror(errno) : "the file is shorter"});
                return false;
            }
            at += static_cast<std::uint64_t>(count);
            const char* next = piece.data();
            const char* const end = next + count;
            while (next < end) {
                if (inPrefix) {
                    const char c = *next++;
                    prefix += c;
                    if (c == ':' && std::count(prefix.begin(), prefix.end(), ':') == 2) {
                        // AppendNumber writes no leading zeros, so a prefix starts with '0' only
                        // when the line is 0, a report without a place.
                        if (positions && prefix[0] != '0')
                            out += prefix;
                        prefix.clear();
                        inPrefix = false;
                    }
                    continue;
                }
                const auto* lineEnd = static_cast<const char*>(std::memchr(next, '\n', end - next));
                const char* stop = lineEnd ? lineEnd + 1 : end;
                out.append(next, stop);
                next = stop;
                // After a record's newline, the next byte starts a prefix; a piece that ends
                // inside a text goes on with that text.
                inPrefix = lineEnd != nullptr;
            }
        }
        kiv::WriteFileAtomically(path, out);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}
