#pragma once

// TLogFileText: the log document that appends every message as one line to a
// text file (see WriteLogLine), moving the file to FileName + ".old" when it has
// grown too large. Holds no open file between lines.
//
// A line's body is the category abbreviation, ": " and the text; the texts "-"
// and "=" become separators of 63 such characters.

#include "unLogGlobals.h"

#include <string>

class TLogFileText : public TLogDocument {
public:
    // Creates the missing folders of the file's folder. A folder that cannot be
    // created is not an error: every later line is lost silently.
    explicit TLogFileText(const std::string& fileName);

    // Writes the line; answers 1 whether or not the file took it.
    kiv::Result<int> PutMessage(int categoryCode, int typeCode, const std::string& text) override;
    // Writes the filled format (the unfilled one when it does not match); true.
    bool Message(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;
    // The format passes through the narrow form, then Message; answers 1.
    int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;

    std::string FileName; // full path of the log file

private:
    void WriteBody(TMessageCategory category, TMessageType type, const std::string& text,
                   const std::string& separatorKey) const;
};
