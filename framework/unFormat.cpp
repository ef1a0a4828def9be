#include "unFormat.h"

#include "unCodec1251.h"

#include <algorithm>
#include <cstdio>

namespace kiv {

namespace {

[[noreturn]] void Mismatch(std::string_view format) {
    throw EKivError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Number of UTF-8 code points; width and precision count characters, not bytes.
std::size_t CharCount(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Reads a decimal number; bounded so that a hostile width cannot ask for gigabytes.
bool ReadNumber(std::string_view f, std::size_t& i, int& out) {
    if (i >= f.size() || f[i] < '0' || f[i] > '9')
        return false;
    long v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        v = v * 10 + (f[i] - '0');
        if (v > 4096)
            return false;
        ++i;
    }
    out = static_cast<int>(v);
    return true;
}

// One directive after its '%': "[index:][-][width][.precision]type".
struct TSpec {
    int Index = -1; // -1: the next argument
    bool Left = false;
    int Width = 0;
    int Precision = -1; // -1: none
    char Type = 0;
};

// Reads the directive starting at i (after the '%'); i ends on its type.
TSpec ReadSpec(std::string_view f, std::size_t& i) {
    TSpec spec;
    const std::size_t start = i;
    int n = 0;
    if (ReadNumber(f, i, n) && i < f.size() && f[i] == ':') {
        spec.Index = n;
        ++i;
    } else {
        i = start;
    }
    if (i < f.size() && f[i] == '-') {
        spec.Left = true;
        ++i;
    }
    const std::size_t widthStart = i;
    if (!ReadNumber(f, i, spec.Width) && i != widthStart)
        Mismatch(f);
    if (i < f.size() && f[i] == '.') {
        ++i;
        if (!ReadNumber(f, i, spec.Precision))
            Mismatch(f);
    }
    if (i >= f.size())
        Mismatch(f);
    spec.Type = f[i];
    return spec;
}

// Integers: the precision is the least number of digits.
void PadDigits(std::string& digits, int precision) {
    if (precision > 0 && digits.size() < static_cast<std::size_t>(precision))
        digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
}

// The argument as the directive's type and precision make it, before the width.
std::string Convert(std::string_view f, const TSpec& spec, const FormatArg& arg) {
    const char type = static_cast<char>(spec.Type | 0x20); // the letter in either case
    if (type == 's') {
        if (!arg.IsText())
            Mismatch(f);
        return spec.Precision >= 0
                   ? FirstChars(arg.Text(), static_cast<std::size_t>(spec.Precision))
                   : arg.Text();
    }
    if ((type != 'd' && type != 'u' && type != 'x') || !arg.IsInteger())
        Mismatch(f);
    const std::int64_t v = arg.Integer();
    std::string piece;
    if (type == 'd') {
        piece = std::to_string(v < 0 ? -(v + 1) + 1ULL : static_cast<std::uint64_t>(v));
        PadDigits(piece, spec.Precision);
        return (v < 0 ? "-" : "") + piece;
    }
    if (type == 'u') {
        piece = std::to_string(static_cast<std::uint32_t>(v));
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
        piece = buf;
    }
    PadDigits(piece, spec.Precision);
    return piece;
}

} // namespace

std::string Format(std::string_view f, const FormatArgs& args) {
    std::string out;
    out.reserve(f.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            // The text up to the next directive, in one piece.
            const std::size_t stop = std::min(f.find('%', i), f.size());
            out.append(f, i, stop - i);
            i = stop - 1;
            continue;
        }
        if (++i >= f.size())
            Mismatch(f);
        if (f[i] == '%') {
            out += '%';
            continue;
        }
        const TSpec spec = ReadSpec(f, i);
        if (spec.Index >= 0)
            next = static_cast<std::size_t>(spec.Index);
        if (next >= args.size())
            Mismatch(f);
        const FormatArg& arg = args[next++];
        if ((spec.Type == 's' || spec.Type == 'S') && spec.Precision < 0 && spec.Width == 0) {
            // The usual case, taken as it is.
            if (!arg.IsText())
                Mismatch(f);
            out += arg.Text();
            continue;
        }
        std::string piece = Convert(f, spec, arg);
        const std::size_t len = CharCount(piece);
        if (static_cast<std::size_t>(spec.Width) > len) {
            const std::string pad(static_cast<std::size_t>(spec.Width) - len, ' ');
            piece = spec.Left ? piece + pad : pad + piece;
        }
        out += piece;
    }
    return out;
}

std::optional<std::string> TryFormat(std::string_view format, const FormatArgs& args) {
    try {
        return Format(format, args);
    } catch (const EKivError&) {
        return std::nullopt;
    }
}

std::string ShownText(std::string_view format, const FormatArgs& args) {
    std::optional<std::string> filled = TryFormat(format, args);
    if (!filled)
        return std::string(format);
    // Kept as it is, without a copy, when nothing would change.
    return FitsCp1251(*filled) ? std::move(*filled) : NarrowText(*filled);
}

std::string FormatOrKeep(std::string_view format, const FormatArgs& args) {
    if (auto filled = TryFormat(format, args))
        return std::move(*filled);
    return std::string(format);
}

} // namespace kiv
