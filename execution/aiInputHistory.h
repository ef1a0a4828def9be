#pragma once

// The lines a console page's input took, oldest first, for Up and Down to
// recall as shells do. Browsing keeps what the input held before the first
// Up (the draft) and gives it back after the newest line. The lines are kept
// in a configuration section (Count, Line0, Line1 ...) between sessions.

#include "unXmlDom.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class TInputHistory {
public:
    static constexpr std::size_t Limit = 100;

    // A submitted line becomes the newest; the same line twice in a row is
    // kept once, and the oldest go beyond Limit. Browsing starts again.
    void Add(const std::string& line);
    // Up: the line before the one shown. The first Up keeps `draft`. None at
    // the oldest line or without lines.
    std::optional<std::string> Older(const std::string& draft);
    // Down: the line after the one shown, then the draft. None when not browsing.
    std::optional<std::string> Newer();

    const std::vector<std::string>& Lines() const { return lines_; }
    // Lines kept elsewhere, oldest first; the newest Limit of them are taken.
    void SetLines(std::vector<std::string> lines);
    // The lines kept in the section (none when it is empty): at most Limit,
    // an empty or unreadable one skipped.
    void Load(const kiv::Ptr<IXMLNode>& section);
    // Writes the lines into the section, in order, and their count; a line
    // with a control character (other than a tab) has no place in the
    // configuration's XML and is left out.
    void Save(const kiv::Ptr<IXMLNode>& section) const;

private:
    std::vector<std::string> lines_;
    std::size_t at_ = 0; // the line shown; lines_.size() when not browsing
    std::string draft_;
};
