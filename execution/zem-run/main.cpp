// zem-run: runs program files of the Zem language through the interpreter, the
// way the workbench's run command does, and prints every report as one line.

#include "aiInterpretator.h"
#include "unCodec1251.h"
#include "unCommandLine.h"
#include "unFormat.h"
#include "unKivGlobals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* Usage = R"(Usage: zem-run [OPTION]... FILE...
Run programs of the Zem language through the interpreter of Zem Developer.

Each FILE is read in the encoding its XML declaration names (UTF-8 when it
names none; Windows-1251, ISO-8859-1, US-ASCII and UTF-8 are understood, and
UTF-16 with a byte order mark), split into lines and run as the workbench runs
the text of a code tab: the program is parsed and walked, and every report of
the walk is printed on standard output as one line in UTF-8, for example
  Выполняем программу "ExampleProgram"
  Выполняем не известный элемент "param" "Hello World!"
Line breaks and other control characters inside a reported value appear as
"#" and their code in Windows-1251 ("#13#10").

A file that cannot be read, or is not well-formed XML, is reported on standard
error with its name and the line and column of the fault; nothing else is
printed for it, and the remaining files still run.

Options:
  -h, --help     show this help and exit
  -V, --version  show the version and exit
  --             end of options

Exit status: 0 when every file ran, 1 when a file could not be read or run,
2 on a usage error.
)";

// The parser counts its input in an int.
constexpr std::uintmax_t MaxProgramSize = 0x7FFFFFFF;

struct TFault {
    std::string message;
    int line = 0; // 0 when there is no position
    int column = 0;
};

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The position (1-based line and column in characters) of a byte offset.
void Locate(std::string_view text, std::size_t offset, TFault& fault) {
    int line = 1;
    int column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80 && c != '\r') {
            ++column;
        }
    }
    fault.line = line;
    fault.column = column;
}

// UTF-16 after its byte order mark; a broken surrogate pair is a fault.
std::optional<std::string> DecodeUtf16(std::string_view bytes, bool bigEndian, TFault& fault) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            fault.message = "invalid UTF-16 text";
            Locate(out, out.size(), fault);
            return std::nullopt;
        }
        kiv::AppendUtf8(out, c);
    }
    if (i < bytes.size()) {
        fault.message = "the UTF-16 text ends in the middle of a character";
        Locate(out, out.size(), fault);
        return std::nullopt;
    }
    return out;
}

// The encoding named by the XML declaration at the start of the text, "" for none.
std::string DeclaredEncoding(std::string_view text) {
    if (text.substr(0, 5) != "<?xml")
        return {};
    const std::size_t end = text.find("?>");
    if (end == std::string_view::npos)
        return {};
    const std::string_view declaration = text.substr(0, end);
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return {};
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos)
        return {};
    const std::size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(declaration.substr(at + 1, close - at - 1));
}

// The file's text in UTF-8, decoded as its declaration (or byte order mark) says.
std::optional<std::string> DecodeProgram(std::string bytes, TFault& fault) {
    std::string_view view = bytes;
    if (view.substr(0, 2) == "\xFF\xFE")
        return DecodeUtf16(view.substr(2), false, fault);
    if (view.substr(0, 2) == "\xFE\xFF")
        return DecodeUtf16(view.substr(2), true, fault);
    if (view.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.erase(0, 3);

    const std::string encoding = Lower(DeclaredEncoding(bytes));
    if (encoding == "windows-1251" || encoding == "cp1251" || encoding == "x-cp1251")
        return kiv::Cp1251ToUtf8(bytes);
    if (encoding == "iso-8859-1" || encoding == "latin1" || encoding == "iso_8859-1" ||
        encoding == "l1") {
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 4);
        for (char c : bytes)
            kiv::AppendUtf8(out, static_cast<unsigned char>(c));
        return out;
    }
    if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8" && encoding != "us-ascii" &&
        encoding != "ascii") {
        fault.message = "unsupported encoding \"" + DeclaredEncoding(bytes) + "\"";
        Locate(bytes, bytes.find("encoding"), fault);
        return std::nullopt;
    }
    if (const std::size_t bad = kiv::FindInvalidUtf8(bytes); bad != std::string::npos) {
        fault.message = "the text is not valid UTF-8";
        Locate(bytes, bad, fault);
        return std::nullopt;
    }
    return bytes;
}

// Lines as a text editor holds them: split at CR LF, LF or CR.
// Kept out of main: inlined there, GCC 12 takes the optional text for unset.
[[gnu::noinline]] std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    // Sized once for the usual line breaks: a long program is not moved while it grows.
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        lines.emplace_back(text, start, i - start);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text, start);
    return lines;
}

std::optional<std::string> ReadFile(const std::string& path, TFault& fault) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        fault.message = std::string("cannot open the file: ") + std::strerror(errno);
        return std::nullopt;
    }
    // One read of the whole file when it has a size (pipes have none).
    std::string bytes;
    struct stat status {};
    if (::fstat(::fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode)) {
        if (static_cast<std::uintmax_t>(status.st_size) > MaxProgramSize) {
            fault.message = "the file is too large (the parser takes at most 2 GiB)";
            return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(status.st_size));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    }
    // The rest, if any: a pipe, or a file that grew meanwhile.
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        bytes.append(chunk, n);
        if (bytes.size() > MaxProgramSize) {
            fault.message = "the file is too large (the parser takes at most 2 GiB)";
            return std::nullopt;
        }
    }
    if (std::ferror(file.get())) {
        fault.message = std::string("cannot read the file: ") + std::strerror(errno);
        return std::nullopt;
    }
    return bytes;
}

void PrintFault(const std::string& path, const TFault& fault) {
    std::fflush(stdout); // keep the two streams in order on a terminal
    std::string text = "zem-run: " + path;
    if (fault.line > 0)
        text += ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column);
    text += ": " + fault.message + "\n";
    std::fputs(text.c_str(), stderr);
}

// The parser's message ends in "(line N, column M)"; take them for the prefix.
void LocateFromMessage(TFault& fault) {
    const std::size_t at = fault.message.rfind("(line ");
    if (at == std::string::npos)
        return;
    int line = 0;
    int column = 0;
    if (std::sscanf(fault.message.c_str() + at, "(line %d, column %d)", &line, &column) != 2 ||
        line <= 0)
        return;
    fault.line = line;
    fault.column = column;
    fault.message.erase(at);
    while (!fault.message.empty() && fault.message.back() == ' ')
        fault.message.pop_back();
}

// One report: filled, on one line.
int PrintReport(const std::string& format, const kiv::FormatArgs& args) {
    std::string text;
    try {
        text = kiv::Format(format, args);
    } catch (const std::exception&) {
        text = format;
    }
    // Built in one pass: replacing in place would move the rest of the text
    // at every line break.
    std::string line;
    line.reserve(text.size() + 1);
    for (char c : text) {
        if (c == '\r')
            line += "#13";
        else if (c == '\n')
            line += "#10";
        else
            line += c;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    kiv::SetCommandLine(argc, argv);
    const kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, {});
    if (const std::optional<int> status = kiv::AnswerCommonOptions(line, "zem-run", Usage))
        return *status;
    const std::vector<std::string>& files = line.Arguments;
    if (files.empty()) {
        std::fputs("zem-run: no program file given\nTry \"zem-run --help\".\n", stderr);
        return 2;
    }

    int status = 0;
    kiv::Ptr<TAIInterpretator> interpreter = kiv::Make<TAIInterpretator>(kiv::Ptr<IAISource>(), 0);
    interpreter->OnMessage = [](TMessageCategory, TMessageType, const std::string& format,
                                const kiv::FormatArgs& args) { return PrintReport(format, args); };

    for (const std::string& path : files) {
        TFault fault;
        std::optional<std::string> bytes = ReadFile(path, fault);
        std::optional<std::string> text;
        if (bytes)
            text = DecodeProgram(std::move(*bytes), fault);
        if (text && text->empty()) {
            fault.message = "the file is empty";
            fault.line = fault.column = 1;
            text.reset();
        }
        if (!text) {
            PrintFault(path, fault);
            status = 1;
            continue;
        }
        std::vector<std::string> lines = SplitLines(*text);
        text.reset();
        try {
            (void)interpreter->Stop();
            interpreter->LoadProgram(std::move(lines));
            interpreter->RunNow();
        } catch (const std::exception& e) {
            fault.message = e.what();
            LocateFromMessage(fault);
            PrintFault(path, fault);
            status = 1;
        }
    }
    interpreter->Dispose();
    std::fflush(stdout);
    return status;
}
