/*
 * Turns each message into a "category: text" body and appends it to FileName through WriteLogLine,
 * naming FileName + ".old" as the file to move to. PutMessage and Message both end in WriteBody,
 * and MessageW goes through Message, so all three entry points write the same line shape.
 */
#include "unLogFile.h"

#include "unCodec1251.h"
#include "unKivGlobals.h"
#include "unLogLine.h"

#include <string_view>

using kiv::Result;
using kiv::SafeCall;

namespace {

constexpr std::string_view BodySeparator = ": ";
constexpr std::string_view OldSuffix = ".old";
// Length of the line that replaces the text "-" or "=".
constexpr std::size_t SeparatorLength = 63;
// Above this capacity the reused buffer is released after the line.
constexpr std::size_t MaxKeptCapacity = 64 * 1024;

// Keeps the text up to and including the last '/': "logs/run.txt" gives "logs/", and a bare
// "run.txt" gives an empty folder.
std::string FolderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

TLogFileText::TLogFileText(const std::string& fileName)
    : TLogDocument(nullptr, std::string()), FileName(fileName) {
    // Failure here only means that the lines will be lost; the program goes on.
    (void)kiv::ForceFolders(FolderPart(FileName));
}

void TLogFileText::WriteBody(TMessageCategory category, TMessageType type, const std::string& text,
                             const std::string& separatorKey) const {
    // Kept from line to line for their capacity: a run writes a great many.
    thread_local std::string body;
    thread_local std::string oldName;
    // A category outside the abbreviation table is written with the mcNone abbreviation.
    body.assign(kiv::CategoryAbbreviations[category < kiv::CategoryAbbreviations.size() ? category
                                                                                        : mcNone]);
    body += BodySeparator;
    // The key is the raw text or format, so only a message that is exactly "-" or "=" becomes a
    // separator, whatever its arguments.
    if (separatorKey == "-" || separatorKey == "=")
        body.append(SeparatorLength, separatorKey.front());
    else
        body += text;
    // Rebuilt for every line because FileName is public and may change between lines.
    oldName.assign(FileName);
    oldName += OldSuffix;
    (void)kiv::WriteLogLine(type, body, FileName, oldName);
    if (body.capacity() > MaxKeptCapacity)
        body = std::string(); // one huge message must not pin its buffer
}

Result<int> TLogFileText::PutMessage(int categoryCode, int typeCode, const std::string& text) {
    return SafeCall([&] {
        (void)TLogDocument::PutMessage(categoryCode, typeCode, text);
        WriteBody(kiv::CategoryFromCode(categoryCode), kiv::TypeFromCode(typeCode), text, text);
        return 1;
    });
}

bool TLogFileText::Message(TMessageCategory category, TMessageType type, const std::string& format,
                           const kiv::FormatArgs& args) {
    WriteBody(category, type, kiv::FormatOrKeep(format, args), format);
    return true;
}

int TLogFileText::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                           const kiv::FormatArgs& args) {
    Message(category, type, kiv::NarrowText(format), args);
    return 1;
}
