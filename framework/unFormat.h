#pragma once

// The "%s"/"%d" formatter of the family. A format is filled from a list of
// typed arguments in order. Directives: "%%", and "%" [index ":"] ["-"]
// [width] ["." precision] followed by d (integer), u (unsigned), x (hex) or
// s (text). A directive that does not match its argument, a missing argument
// or an unknown directive raises EKivError; surplus arguments are ignored.

#include "unKivTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiv {

class FormatArg {
public:
    FormatArg(std::int64_t v) : value_(v) {}
    FormatArg(int v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(long long v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(std::string v) : value_(std::move(v)) {}
    FormatArg(std::string_view v) : value_(std::string(v)) {}
    FormatArg(const char* v) : value_(std::string(v ? v : "")) {}

    bool IsInteger() const { return std::holds_alternative<std::int64_t>(value_); }
    bool IsText() const { return std::holds_alternative<std::string>(value_); }
    std::int64_t Integer() const { return std::get<std::int64_t>(value_); }
    const std::string& Text() const { return std::get<std::string>(value_); }
    friend bool operator==(const FormatArg&, const FormatArg&) = default;

private:
    std::variant<std::int64_t, std::string> value_;
};

using FormatArgs = std::vector<FormatArg>;

// Fills the format; raises EKivError when format and arguments do not match.
std::string Format(std::string_view format, const FormatArgs& args = {});

// Fills the format; nothing when format and arguments do not match.
std::optional<std::string> TryFormat(std::string_view format, const FormatArgs& args = {});

// Fills the format; when format and arguments do not match, answers the format
// unchanged. The logs do so, showing what they can rather than losing the line.
std::string FormatOrKeep(std::string_view format, const FormatArgs& args = {});

// A message as the family's windows show it: the format filled and passed
// through the narrow form (NarrowText), or else the format as it is.
std::string ShownText(std::string_view format, const FormatArgs& args = {});

} // namespace kiv
