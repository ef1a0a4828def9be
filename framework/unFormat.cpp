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
        std::size_t start = i;
        int index = -1;
        int n = 0;
        if (ReadNumber(f, i, n) && i < f.size() && f[i] == ':') {
            index = n;
            ++i;
        } else {
            i = start;
        }
        bool left = false;
        if (i < f.size() && f[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0;
        start = i;
        if (!ReadNumber(f, i, width) && i != start)
            Mismatch(f);
        int precision = -1;
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (!ReadNumber(f, i, precision))
                Mismatch(f);
        }
        if (i >= f.size())
            Mismatch(f);
        if (index >= 0)
            next = static_cast<std::size_t>(index);
        if (next >= args.size())
            Mismatch(f);
        const FormatArg& arg = args[next++];
        if ((f[i] == 's' || f[i] == 'S') && precision < 0 && width == 0) {
            // The usual case, taken as it is.
            if (!arg.IsText())
                Mismatch(f);
            out += arg.Text();
            continue;
        }
        std::string piece;
        switch (f[i]) {
        case 'd':
        case 'D': {
            if (!arg.IsInteger())
                Mismatch(f);
            std::int64_t v = arg.Integer();
            std::string digits =
                std::to_string(v < 0 ? -(v + 1) + 1ULL : static_cast<std::uint64_t>(v));
            if (precision > 0 && digits.size() < static_cast<std::size_t>(precision))
                digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
            piece = (v < 0 ? "-" : "") + digits;
            break;
        }
        case 'u':
        case 'U': {
            if (!arg.IsInteger())
                Mismatch(f);
            piece = std::to_string(static_cast<std::uint32_t>(arg.Integer()));
            if (precision > 0 && piece.size() < static_cast<std::size_t>(precision))
                piece.insert(0, static_cast<std::size_t>(precision) - piece.size(), '0');
            break;
        }
        case 'x':
        case 'X': {
            if (!arg.IsInteger())
                Mismatch(f);
            char buf[24];
            std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(arg.Integer()));
            piece = buf;
            if (precision > 0 && piece.size() < static_cast<std::size_t>(precision))
                piece.insert(0, static_cast<std::size_t>(precision) - piece.size(), '0');
            break;
        }
        case 's':
        case 'S':
            if (!arg.IsText())
                Mismatch(f);
            piece = precision >= 0 ? FirstChars(arg.Text(), static_cast<std::size_t>(precision))
                                   : arg.Text();
            break;
        default:
            Mismatch(f);
        }
        const std::size_t len = CharCount(piece);
        if (static_cast<std::size_t>(width) > len) {
            const std::string pad(static_cast<std::size_t>(width) - len, ' ');
            piece = left ? piece + pad : pad + piece;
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
