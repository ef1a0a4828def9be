/*
 * Keeps submitted lines oldest first, at most Limit, with a cursor at_ that equals lines_.size()
 * when not browsing. Add, SetLines and Load reset the cursor and clear the draft; Older and Newer
 * move the cursor, and stepping past the newest line returns the draft. Save writes Line0, Line1
 * ... and Count, which Load reads back.
 */
#include "aiInputHistory.h"

#include "unXml3.h"

#include <algorithm>
#include <iterator>

void TInputHistory::Add(const std::string& line) {
    if (lines_.empty() || lines_.back() != line)
        lines_.push_back(line);
    if (lines_.size() > Limit)
        lines_.erase(lines_.begin(), lines_.end() - static_cast<std::ptrdiff_t>(Limit));
    at_ = lines_.size();
    draft_.clear();
}

std::optional<std::string> TInputHistory::Older(const std::string& draft) {
    if (at_ == 0)
        return std::nullopt;
    // Only the first Up, taken from the not-browsing position, saves the draft.
    if (at_ == lines_.size())
        draft_ = draft;
    return lines_[--at_];
}

std::optional<std::string> TInputHistory::Newer() {
    if (at_ >= lines_.size())
        return std::nullopt;
    // Stepping past the newest line ends browsing and gives back the draft.
    if (++at_ == lines_.size())
        return draft_;
    return lines_[at_];
}

void TInputHistory::SetLines(std::vector<std::string> lines) {
    if (lines.size() > Limit)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(Limit));
    lines_ = std::move(lines);
    at_ = lines_.size();
    draft_.clear();
}

void TInputHistory::Load(const kiv::Ptr<IXMLNode>& section) {
    const int count =
        std::min<int>(TKivXmlNode::ReadIntegerDef(section, "Count", 0), static_cast<int>(Limit));
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string line;
        if (TKivXmlNode::ReadString(section, "Line" + std::to_string(i), line) && !line.empty())
            lines.push_back(std::move(line));
    }
    SetLines(std::move(lines));
}

void TInputHistory::Save(const kiv::Ptr<IXMLNode>& section) const {
    if (!section)
        return;
    int count = 0;
    for (const std::string& line : lines_) {
        const bool plain = std::none_of(line.begin(), line.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 && c != '\t';
        });
        // count grows only for written lines, so skipped lines leave no gap in the LineN keys Load
        // reads.
        if (plain && TKivXmlNode::WriteString(section, "Line" + std::to_string(count), line))
            ++count;
    }
    TKivXmlNode::WriteInteger(section, "Count", count);
}
