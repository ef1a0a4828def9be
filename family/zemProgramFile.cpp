#include "zemProgramFile.h"

#include "unCodec1251.h"
#include "unXmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

using kiv::EKivError;

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

[[noreturn]] void FailOpen(const std::string& path, const std::string& reason) {
    throw EKivError("Cannot open " + Quoted(path) + ": " + reason);
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The line (from 1) that holds text[offset].
int LineAt(std::string_view text, std::size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

TLineEnd DetectLineEnd(std::string_view bytes) {
    const std::size_t at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos || bytes[at] == '\n')
        return TLineEnd::Lf;
    return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? TLineEnd::CrLf : TLineEnd::Cr;
}

// Every CR LF, CR and LF as '\n'.
std::string NormalizeLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

std::string_view LineEndBytes(TLineEnd end) {
    switch (end) {
    case TLineEnd::Lf:
        return "\n";
    case TLineEnd::CrLf:
        return "\r\n";
    case TLineEnd::Cr:
        return "\r";
    }
    return "\n";
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

} // namespace

std::string DescribeChar(char32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    std::string text = hex;
    if (code >= 0x20 && code != 0x7F) {
        text += " \"";
        kiv::AppendUtf8(text, code);
        text += "\"";
    }
    return text;
}

std::optional<TProgramEncoding> DeclaredEncoding(std::string_view text) {
    if (!text.starts_with("<?xml") || text.size() < 6 || !IsXmlSpace(text[5]))
        return std::nullopt;
    const std::size_t end = text.find("?>");
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view declaration = text.substr(0, end);
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return std::nullopt;
    at += 8;
    while (at < declaration.size() && IsXmlSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return std::nullopt;
    ++at;
    while (at < declaration.size() && IsXmlSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return std::nullopt;
    const char quote = declaration[at++];
    const std::size_t close = declaration.find(quote, at);
    if (close == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = declaration.substr(at, close - at);
    const std::string lower = Lower(name);
    if (lower == "utf-8" || lower == "utf8")
        return TProgramEncoding::Utf8;
    if (lower == "windows-1251" || lower == "cp1251" || lower == "win-1251")
        return TProgramEncoding::Windows1251;
    throw EKivError("the encoding \"" + std::string(name) +
                    "\" is not supported (UTF-8 and Windows-1251 are)");
}

TProgramText DecodeProgramBytes(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        throw EKivError(TProgramFile::TextUtf16);
    const bool bom = bytes.starts_with(Bom);
    if (bom)
        bytes.remove_prefix(Bom.size());
    if (bytes.find('\0') != std::string_view::npos)
        throw EKivError(TProgramFile::TextBinary);

    // The declaration is ASCII, the same in both encodings.
    const std::optional<TProgramEncoding> declared = DeclaredEncoding(bytes);
    TProgramText result;
    result.Format.LineEnd = DetectLineEnd(bytes);
    if (declared == TProgramEncoding::Windows1251) {
        if (bom)
            throw EKivError("the file starts with a UTF-8 byte-order mark but declares "
                            "Windows-1251");
        result.Format.Encoding = TProgramEncoding::Windows1251;
        result.Text = NormalizeLineEnds(kiv::Cp1251ToUtf8(bytes));
        return result;
    }
    const std::size_t bad = kiv::FindInvalidUtf8(bytes);
    if (bad != std::string_view::npos)
        throw EKivError("line " + std::to_string(LineAt(bytes, bad)) +
                        " is not valid UTF-8, the encoding the file declares");
    result.Format.Encoding = bom ? TProgramEncoding::Utf8Bom : TProgramEncoding::Utf8;
    result.Text = NormalizeLineEnds(bytes);
    return result;
}

std::uint64_t ProgramFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        FailOpen(path, ErrnoText(errno));
    if (S_ISDIR(st.st_mode))
        FailOpen(path, TProgramFile::TextFolder);
    if (!S_ISREG(st.st_mode))
        FailOpen(path, TProgramFile::TextNotRegular);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > TProgramFile::MaxSize)
        FailOpen(path, TProgramFile::TextTooLarge);
    return size;
}

kiv::Result<TProgramText> ReadProgramFile(const std::string& path) {
    return kiv::SafeCall([&] {
        ProgramFileSize(path);
        // Non-blocking, so that a FIFO put in the file's place cannot hang us.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            FailOpen(path, ErrnoText(errno));
        std::string bytes;
        try {
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                FailOpen(path, ErrnoText(errno));
            if (!S_ISREG(st.st_mode))
                FailOpen(path, TProgramFile::TextNotRegular);
            bytes.reserve(static_cast<std::size_t>(st.st_size));
            char buffer[65536];
            while (true) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    FailOpen(path, ErrnoText(errno));
                if (n == 0)
                    break;
                bytes.append(buffer, static_cast<std::size_t>(n));
                if (bytes.size() > TProgramFile::MaxSize)
                    FailOpen(path, TProgramFile::TextTooLarge);
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        try {
            return DecodeProgramBytes(bytes);
        } catch (const EKivError& e) {
            FailOpen(path, e.what());
        }
    });
}

TProgramFormat ProgramFormatFor(std::string_view text, TProgramFormat kept) {
    TProgramFormat format = kept;
    format.Encoding = DeclaredEncoding(text).value_or(TProgramEncoding::Utf8);
    if (format.Encoding == TProgramEncoding::Utf8 && kept.Encoding == TProgramEncoding::Utf8Bom)
        format.Encoding = TProgramEncoding::Utf8Bom;
    return format;
}

std::optional<TUnencodableChar> FindUnencodable(std::string_view text, TProgramEncoding encoding) {
    int line = 1;
    int column = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        const kiv::TUtf8Char c = kiv::DecodeUtf8(text, at);
        if (!c.Valid)
            return TUnencodableChar{line, column, 0xFFFD};
        if (encoding == TProgramEncoding::Windows1251 && c.Length > 1 &&
            kiv::NextCp1251(text, at).Byte == '?')
            return TUnencodableChar{line, column, c.Code};
        if (c.Code == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        at += c.Length;
    }
    return std::nullopt;
}

std::string EncodeProgramText(std::string_view text, TProgramFormat format, TUnencodable policy) {
    const std::string_view lineEnd = LineEndBytes(format.LineEnd);
    const bool narrow = format.Encoding == TProgramEncoding::Windows1251;
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 3);
    if (format.Encoding == TProgramEncoding::Utf8Bom)
        out += Bom;
    int line = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n') {
            out += lineEnd;
            ++line;
            ++at;
            continue;
        }
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        const kiv::TUtf8Char c = kiv::DecodeUtf8(text, at);
        if (!c.Valid)
            throw EKivError("Line " + std::to_string(line) + " is not valid UTF-8");
        if (!narrow) {
            out.append(text.substr(at, c.Length));
            at += c.Length;
            continue;
        }
        const kiv::TCp1251Step step = kiv::NextCp1251(text, at);
        if (step.Byte != '?') {
            out.push_back(step.Byte);
        } else if (policy == TUnencodable::CharacterReference) {
            out += "&#" + std::to_string(static_cast<unsigned>(c.Code)) + ";";
        } else {
            throw EKivError("Line " + std::to_string(line) + ": the character " +
                            DescribeChar(c.Code) + " cannot be written in Windows-1251");
        }
        at += c.Length;
    }
    return out;
}

kiv::Status SaveProgramFile(const std::string& path, std::string_view text, TProgramFormat format,
                            TUnencodable policy) {
    return kiv::SafeCall([&] {
        auto fail = [&](const std::string& reason) {
            throw EKivError("Cannot save " + Quoted(path) + ": " + reason);
        };
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                fail(TProgramFile::TextFolder);
            if (!S_ISREG(st.st_mode))
                fail(TProgramFile::TextNotRegular);
            // Refused even where the system would let the user write it: the
            // file says it is not to be changed.
            if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
                fail(TProgramFile::TextReadOnly);
        }
        std::string bytes;
        try {
            bytes = EncodeProgramText(text, format, policy);
        } catch (const EKivError& e) {
            fail(e.what());
        }
        WriteFileAtomically(path, bytes);
    });
}
