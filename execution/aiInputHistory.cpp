#include "aiInputHistory.h"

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
    if (at_ == lines_.size())
        draft_ = draft;
    return lines_[--at_];
}

std::optional<std::string> TInputHistory::Newer() {
    if (at_ >= lines_.size())
        return std::nullopt;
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
