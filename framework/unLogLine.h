#pragma once

// The text log line writer of the shared unit: appends one line to a text log
// file and moves the file aside to an "old" file when it has grown too large.
// Every call opens, appends and closes, so the file is complete after each line
// and others may read or remove it in between; under a TLogLineBatch, after
// each batch of lines.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv {

// Files larger than this many bytes are rotated before the next line.
inline constexpr std::int64_t LogFileRotateSize = 500000;

// Appends "yyyy.mm.dd hh:nn:ss:zzz" + type word + text + CR LF to fileName, in
// Windows-1251. `type` is a TMessageType value; numbers outside the enumeration
// are written as " UNCNOWN(n) ". A text that is exactly "=" or "-" becomes a
// separator of 61 such characters.
//
// An empty fileName means the program's name with ".log" in the home folder
// (ProgramHomeFolder); a bare name lives in that folder too. An empty
// oldFileName means fileName + ".old"; a bare one lives beside the log file.
//
// Answers false, and loses the line, when a folder is missing, the file cannot
// be opened or written (read-only, a folder in its place...); never raises.
// The process's current folder is left alone.
bool WriteLogLine(std::uint8_t type, const std::string& text, const std::string& fileName,
                  const std::string& oldFileName);

// For a long series of lines (a program's run): while one lives on a thread,
// the lines that thread writes to one file are gathered and appended together,
// one open, write and close for many, each stamped when it was written and the
// file moved aside between them just where line by line would. They go to the
// file when the last batch of the thread ends, when they pass
// MaxGatheredBytes, and before any line for another file or from another
// thread, so the file keeps the order of the calls. WriteLogLine answers true
// for a line gathered; a file that then fails loses it with the others.
class TLogLineBatch {
public:
    static constexpr std::size_t MaxGatheredBytes = 64 * 1024;

    TLogLineBatch();
    ~TLogLineBatch();
    TLogLineBatch(const TLogLineBatch&) = delete;
    TLogLineBatch& operator=(const TLogLineBatch&) = delete;
};

} // namespace kiv
