#pragma once

// The command-line conventions every program of the project follows:
// "--help" (-h) prints the usage and "--version" (-V) the version, both on
// standard output with status 0; "--" ends the options; any other word that
// begins with "-" and that the program does not know is a usage error, told in
// one line followed by the usage on standard error, with status 2, before the
// program has done or created anything. The remaining words are the program's
// arguments (file names).
//
// Usual call order in a program's main:
//   const kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, Options);
//   if (const auto status = kiv::AnswerCommonOptions(line, "prog", Usage()))
//       return *status;

#include "unKivGlobals.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

// One option a program takes beside --help and --version.
struct TCommandOption {
    std::string_view Name;   // as written on the command line: "--address", "-platform"
    bool TakesValue = false; // the value is the next word, or follows "=" after a "--" name
};

// A parsed command line. At most one of Help, Version and Error is set: the
// first of them met from the left ends the parse.
struct TCommandLine {
    bool Help = false;
    bool Version = false;
    std::string Error; // the one-line usage error, "" when the line is sound
    std::vector<std::pair<std::string, std::string>> Options; // name and value, in order
    std::vector<std::string> Arguments;                       // everything else, in order

    bool Has(std::string_view name) const;
    // The value of the last occurrence of the option, none when it is absent.
    std::optional<std::string> Value(std::string_view name) const;
};

// Words a program accepts as they are (the family's switches); they are
// neither options nor arguments.
using TSwitchPredicate = bool (*)(std::string_view word);

TCommandLine ParseCommandLine(int argc, const char* const* argv,
                              std::span<const TCommandOption> options,
                              TSwitchPredicate isSwitch = nullptr);

// True for one of the family's SwitchNames after "-" or "/", ASCII letter case
// ignored: the words FindCmdLineSwitch looks for.
bool IsFamilySwitch(std::string_view word);

// "<program> <file version> (<product name> <product version>)", with
// "unknown" for a missing file version and without the bracket when the block
// names no product.
std::string VersionText(std::string_view program, const TFileVersionInfo& info);

// The common answers: the usage on --help, the version line (read from the
// running program's version block) on --version, the error line and the usage
// on a usage error. Answers the status to end with, or none when the program
// goes on.
std::optional<int> AnswerCommonOptions(const TCommandLine& line, std::string_view program,
                                       std::string_view usage);

} // namespace kiv
