/*
 * Turns the bytes of a program file into a code tab's text, decoding Windows-1251 only when the
 * file's declaration names it, and finds the two built-in samples by name.
 */
#include "zemSamples.h"

#include "unCodec1251.h"
#include "unProgramText.h"

#include <optional>

namespace {

bool DeclaresWindows1251(std::string_view bytes) {
    const std::optional<kiv::TDeclaredEncoding> declared = kiv::FindDeclaredEncoding(bytes);
    return declared && kiv::TextEncodingNamed(declared->Name) == kiv::TTextEncoding::Windows1251;
}

} // namespace

std::string SampleCodeText(std::string_view fileBytes) {
    const std::string text =
        DeclaresWindows1251(fileBytes) ? kiv::Cp1251ToUtf8(fileBytes) : std::string(fileBytes);
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // CR LF counts as one break
        joined.push_back(c == '\n' ? '\0' : c);
    }
    // A text ending in a break, such as a LF b LF, joins to a 0 b 0; dropping that last 0 leaves a
    // 0 b, with no empty last line.
    if (!joined.empty() && joined.back() == '\0')
        joined.pop_back();
    return joined;
}

std::string_view SampleBytes(const std::string& name) {
    if (name == "Example1")
        return SampleExample1();
    if (name == "Reason")
        return SampleReason();
    return {};
}
