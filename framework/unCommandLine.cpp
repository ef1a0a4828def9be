/*
 * Parses a program's words against a table of known options, then answers the cases every program
 * shares. ParseCommandLine fills one TCommandLine, stopping at the first help, version or usage
 * error. Has and Value then read the options it kept. AnswerCommonOptions turns the stopping cases
 * into output and an exit status, and uses VersionText for the version line. IsFamilySwitch fits
 * the predicate parameter, so the family's switches are skipped rather than rejected.
 */
#include "unCommandLine.h"

#include "unCodec1251.h"

#include <algorithm>
#include <cstdio>

namespace kiv {

bool TCommandLine::Has(std::string_view name) const {
    return std::any_of(Options.begin(), Options.end(),
                       [&](const auto& option) { return option.first == name; });
}

// Scans from the end, so the last occurrence wins: "--a=1 --a=2" gives "2".
std::optional<std::string> TCommandLine::Value(std::string_view name) const {
    for (auto it = Options.rbegin(); it != Options.rend(); ++it)
        if (it->first == name)
            return it->second;
    return std::nullopt;
}

TCommandLine ParseCommandLine(int argc, const char* const* argv,
                              std::span<const TCommandOption> options, TSwitchPredicate isSwitch) {
    TCommandLine line;
    bool optionsEnd = false;
    // Starts at 1 to skip the program name, and stops at the first null entry even when argc
    // claims more words.
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        const std::string_view word = argv[i];
        // "-" alone is an argument by custom (standard input), as is every word after "--".
        if (optionsEnd || word.size() < 2 || word[0] != '-') {
            // Before "--" the switch predicate is also asked about words not starting with '-', so
            // a "/name" switch is dropped rather than kept as an argument.
            if (!optionsEnd && isSwitch && isSwitch(word))
                continue;
            line.Arguments.emplace_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnd = true;
            continue;
        }
        // Help and version are checked before the switch predicate and the option table. Because
        // the parse returns at once, a bad word after "--help" is never reported.
        if (word == "--help" || word == "-h") {
            line.Help = true;
            return line;
        }
        if (word == "--version" || word == "-V") {
            line.Version = true;
            return line;
        }
        if (isSwitch && isSwitch(word))
            continue;

        // Only a "--" name is split at its first '=': "--address=a=b" gives name "--address" and
        // value "a=b". A single-dash "-platform=x" is looked up whole and so fails as unknown.
        const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string_view::npos;
        const std::string_view name = word.substr(0, equals);
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const TCommandOption& o) { return o.Name == name; });
        if (option == options.end()) {
            line.Error = "unknown option \"" + std::string(name) + "\"";
            return line;
        }
        if (!option->TakesValue) {
            if (equals != std::string_view::npos) {
                line.Error = "option \"" + std::string(name) + "\" takes no value";
                return line;
            }
            line.Options.emplace_back(name, std::string());
            continue;
        }
        if (equals != std::string_view::npos) {
            // The value may be empty: "--address=" stores "".
            line.Options.emplace_back(name, word.substr(equals + 1));
            continue;
        }
        if (i + 1 >= argc || argv[i + 1] == nullptr) {
            line.Error = "option \"" + std::string(name) + "\" needs a value";
            return line;
        }
        // The next word is taken as the value even when it begins with '-': "--address -x" gives
        // "-x".
        line.Options.emplace_back(name, argv[++i]);
    }
    return line;
}

bool IsFamilySwitch(std::string_view word) {
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/'))
        return false;
    // Only the first character is dropped before comparing, so "--name" is compared as "-name" and
    // does not match "name".
    return std::any_of(SwitchNames.begin(), SwitchNames.end(), [&](std::string_view name) {
        return SameAsciiNoCase(word.substr(1), name);
    });
}

std::string VersionText(std::string_view program, const TFileVersionInfo& info) {
    std::string text(program);
    text += ' ';
    text += info.FileVersion.empty() ? std::string("unknown") : info.FileVersion;
    if (!info.ProductName.empty()) {
        text += " (" + info.ProductName;
        if (!info.ProductVersion.empty())
            text += ' ' + info.ProductVersion;
        text += ')';
    }
    return text;
}

std::optional<int> AnswerCommonOptions(const TCommandLine& line, std::string_view program,
                                       std::string_view usage) {
    // Help, then version, then error: the parse sets at most one of them. The statuses are 0 for
    // the first two and 2 for the error.
    if (line.Help) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (line.Version) {
        std::printf("%s\n", VersionText(program, ReadVersionInfo(ExePath())).c_str());
        return 0;
    }
    if (!line.Error.empty()) {
        // One line that says what is wrong, then the usage, all on standard error.
        const std::string text = std::string(program) + ": " + line.Error + "\n";
        std::fputs(text.c_str(), stderr);
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    }
    return std::nullopt;
}

} // namespace kiv
