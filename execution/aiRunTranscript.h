#pragma once

// The whole report of a program's run, kept apart from what a window shows
// (which keeps only the last lines): every report the run handed on, in a
// temporary file that nothing else can see (unlinked from the start, in
// TMPDIR), so that memory does not grow with the run. It is saved in the
// form zem-run prints: UTF-8, one report a line ending in "\n", line breaks
// inside a report written as "#13" and "#10"; with positions, "LINE:COLUMN:"
// before each report that has a place in the program.
//
// Usual use: the run's worker Appends each report and Flushes when it pauses
// or ends; anyone may then SaveTo a file.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "unFileDescriptor.h"

class TRunTranscript {
public:
    static constexpr const char* TextIncomplete =
        "the whole report of the run could not be kept: %s";
    static constexpr const char* TextNoSpool = "no temporary file could be made";

    // Makes the temporary file; a failure leaves the transcript incomplete.
    TRunTranscript();
    TRunTranscript(const TRunTranscript&) = delete;
    TRunTranscript& operator=(const TRunTranscript&) = delete;

    // Adds one report; line 0 when it has no place. A failure to write marks
    // the transcript incomplete; the run goes on.
    void Append(std::string_view text, int line, int column);
    // Writes what waits in memory to the temporary file.
    void Flush();

    // Every report appended so far is kept.
    bool Complete() const;
    std::size_t Reports() const;

    // Replaces the file at path with the whole report (through the whole-file
    // write, so a failure leaves the file as it was). Answers false with the
    // reason in error when the transcript is incomplete or the write fails.
    // Meant for a run that has ended or is paused: reports still coming are
    // not waited for.
    bool SaveTo(const std::string& path, bool positions, std::string& error) const;

private:
    void FlushLocked() const;
    void Fail(const std::string& reason) const;

    mutable std::mutex lock_;
    kiv::TFileDescriptor file_;
    mutable std::string pending_; // appended, not yet written
    mutable std::uint64_t written_ = 0;
    std::size_t reports_ = 0;
    mutable std::string failure_; // why it is incomplete; "" when it is not
};
