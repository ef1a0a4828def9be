// zem-run: runs program files of the Zem language through the interpreter, the
// way the workbench's run command does, and prints every report as one line.
//
// A file is read as a stream, twice (the interpreter checks the whole text
// before its first report): memory does not grow with the file. A file that
// cannot be read again from its start (a pipe, a device) is copied to a
// temporary file on the first reading.

#include "aiInterpretator.h"
#include "unCodec1251.h"
#include "unCommandLine.h"
#include "unFormat.h"
#include "unKivGlobals.h"
#include "unXmlStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* Usage = R"(Usage: zem-run [OPTION]... FILE...
Run programs of the Zem language through the interpreter of Zem Developer.

Each FILE is read in the encoding its XML declaration names (UTF-8 when it
names none; Windows-1251, ISO-8859-1, US-ASCII and UTF-8 are understood, and
UTF-8 or UTF-16 with a byte order mark) and run as the workbench runs the text
of a code tab: the whole program is checked, then walked, and every report of
the walk is printed on standard output as one line in UTF-8, for example
  Выполняем программу "ExampleProgram"
  Выполняем не известный элемент "param" "Hello World!"
Line breaks and other control characters inside a reported value appear as
"#" and their code in Windows-1251 ("#13#10"). A file is read as a stream, so
a program of any size runs in little memory.

A file that cannot be read, is not a text, or is not well-formed XML is
reported on standard error with its name and the line and column of the
fault; nothing else is printed for it, and the remaining files still run.

Options:
  -h, --help     show this help and exit
  -V, --version  show the version and exit
  --             end of options

Exit status: 0 when every file ran, 1 when a file could not be read or run or
the output could not be written (nothing more runs then), 2 on a usage error.
)";

struct TFault {
    std::string message;
    int line = 0; // 0 when there is no position
    int column = 0;
};

// A fault of a file's bytes, found while reading it.
class EInputFault : public std::runtime_error {
public:
    explicit EInputFault(TFault fault)
        : std::runtime_error(fault.message), Fault(std::move(fault)) {}
    TFault Fault;
};

// Raised into a run to end it once the output is lost.
class EOutputLost : public std::runtime_error {
public:
    EOutputLost() : std::runtime_error("the output is lost") {}
};

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The place (1-based line and column in characters) reached in a UTF-8 text
// read in pieces. A line ends at LF, CR LF or a lone CR.
class TPlace {
public:
    int Line = 1;
    int Column = 1;

    void Advance(std::string_view text) {
        if (text.empty())
            return;
        std::size_t from = 0;
        if (afterCR_ && text[0] == '\n')
            from = 1; // the LF of a CR LF, counted at its CR
        afterCR_ = false;
        const char* begin = text.data() + from;
        const char* end = text.data() + text.size();
        Line += static_cast<int>(std::count(begin, end, '\n'));
        for (const char* cr = static_cast<const char*>(std::memchr(begin, '\r', end - begin)); cr;
             cr = static_cast<const char*>(std::memchr(cr + 1, '\r', end - cr - 1))) {
            if (cr + 1 == end) {
                ++Line;
                afterCR_ = true;
            } else if (cr[1] != '\n') {
                ++Line;
            }
        }
        // The column: the characters after the last line break.
        const char* lineStart = end;
        while (lineStart > begin && lineStart[-1] != '\n' && lineStart[-1] != '\r')
            --lineStart;
        const auto characters = static_cast<int>(std::count_if(
            lineStart, end, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        Column = lineStart > begin ? 1 + characters : Column + characters;
    }

private:
    bool afterCR_ = false; // the text so far ends in CR
};

// The encoding named by the XML declaration at the start of the text, and
// where its name stands; "" when there is none.
std::string DeclaredEncoding(std::string_view text, std::size_t* at = nullptr) {
    if (text.substr(0, 5) != "<?xml")
        return {};
    const std::size_t end = text.find("?>");
    if (end == std::string_view::npos)
        return {};
    const std::string_view declaration = text.substr(0, end);
    const std::size_t keyword = declaration.find("encoding");
    if (keyword == std::string_view::npos)
        return {};
    const std::size_t open = declaration.find_first_of("\"'", keyword);
    if (open == std::string_view::npos)
        return {};
    const std::size_t close = declaration.find(declaration[open], open + 1);
    if (close == std::string_view::npos)
        return {};
    if (at)
        *at = keyword;
    return std::string(declaration.substr(open + 1, close - open - 1));
}

// The place of a byte offset in a UTF-8 text.
TFault At(std::string message, std::string_view text, std::size_t offset) {
    TPlace place;
    place.Advance(text.substr(0, offset));
    return {std::move(message), place.Line, place.Column};
}

// Where the next sequence of a UTF-8 text begins when the text may end in the
// middle of one: the bytes from there wait for the next piece.
std::size_t CompleteLength(const char* text, std::size_t size) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(size, 3); ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                                   : byte >= 0xE0 && byte <= 0xEF ? 3
                                   : byte >= 0xC2 && byte <= 0xDF ? 2
                                                                  : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// Bytes that XML allows nowhere: binary data, not a program text.
bool IsForbiddenControl(unsigned char byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

std::string ControlMessage(unsigned char byte) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", byte);
    return std::string("the file is not a text: it holds the byte ") + code;
}

// Checks a UTF-8 text and narrows it in place as the interpreter's run would
// (a character the code page lacks becomes "?"): answers its new size. At a
// fault the text ends before it, and message says what it is.
std::size_t NarrowUtf8(char* text, std::size_t size, std::string& message) {
    const std::string_view view(text, size);
    std::size_t to = 0;
    for (std::size_t from = 0; from < size;) {
        const auto byte = static_cast<unsigned char>(text[from]);
        if (byte < 0x80) {
            if (byte < 0x20 && IsForbiddenControl(byte)) {
                message = ControlMessage(byte);
                return to;
            }
            if (to != from)
                text[to] = text[from];
            ++to;
            ++from;
            continue;
        }
        std::size_t length = 0;
        if ((byte == 0xD0 || byte == 0xD1) && from + 1 < size) {
            // The Russian letters (U+0410 to U+044F), all in the code page.
            const auto next = static_cast<unsigned char>(text[from + 1]);
            if (byte == 0xD0 ? next >= 0x90 && next <= 0xBF : next >= 0x80 && next <= 0x8F)
                length = 2;
        }
        if (length == 0) {
            const kiv::TCp1251Step step = kiv::NextCp1251(view, from);
            if (step.Byte == '?') {
                // Outside the code page, or not UTF-8 at all.
                if (!kiv::DecodeUtf8(view, from).Valid) {
                    message = "the text is not valid UTF-8";
                    return to;
                }
                text[to++] = '?';
                from += step.Length;
                continue;
            }
            length = step.Length;
        }
        if (to != from)
            std::memmove(text + to, text + from, length);
        to += length;
        from += length;
    }
    return to;
}

// A file's text as UTF-8, read in pieces in the encoding its start names.
// Faults of the bytes (not UTF-8, not a text, a broken UTF-16 pair) end the
// reading with their place, which is found by reading the text again: the
// usual reading keeps no count of lines.
class TProgramFile {
public:
    TProgramFile() = default;
    TProgramFile(const TProgramFile&) = delete;
    TProgramFile& operator=(const TProgramFile&) = delete;
    ~TProgramFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (spool_)
            std::fclose(spool_);
    }

    // Opens the file and reads its start; false with the fault when it cannot run.
    bool Open(const std::string& path, TFault& fault);
    // Back to the start of the text.
    void Rewind();
    // The next UTF-8 bytes, 0 at the end, in the narrow form; raises
    // EInputFault at a fault.
    std::size_t Read(char* buffer, std::size_t size);

private:
    enum class TEncoding { Utf8, Cp1251, Latin1, Utf16LE, Utf16BE };

    std::size_t ReadRaw(char* buffer, std::size_t size);
    std::size_t ReadDecoded(char* buffer, std::size_t size);
    // Decodes a piece into decoded_; answers what is wrong at its end, "" when nothing.
    std::string DecodeUtf16(std::string_view raw, bool last);
    [[noreturn]] void RaiseFault();

    int fd_ = -1;
    bool seekable_ = false;
    std::FILE* spool_ = nullptr; // what was read of a file that cannot seek
    std::uint64_t spooled_ = 0;
    std::uint64_t position_ = 0; // in the raw bytes
    bool rawEnded_ = false;
    TEncoding encoding_ = TEncoding::Utf8;
    std::size_t mark_ = 0; // the byte order mark's length

    std::vector<char> raw_;
    std::string carry_;   // bytes that wait for the rest of their character
    std::string decoded_; // decoded_[next_, ...) is still to be handed out
    std::size_t next_ = 0;
    std::size_t toSkip_ = 0;
    std::uint64_t handed_ = 0; // UTF-8 bytes handed out since the start
    std::string fault_;        // what is wrong right after what has been handed out
    bool ended_ = false;
};

bool TProgramFile::Open(const std::string& path, TFault& fault) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        fault.message = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        fault.message = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        fault.message = std::string("cannot read the file: ") + std::strerror(EISDIR);
        return false;
    }
    seekable_ = S_ISREG(status.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
    if (!seekable_) {
        spool_ = std::tmpfile();
        if (!spool_) {
            fault.message = std::string("cannot make a temporary copy: ") + std::strerror(errno);
            return false;
        }
    }
    // The start: enough for a byte order mark and a declaration.
    std::string head(4096, '\0');
    std::size_t size = 0;
    try {
        for (std::size_t n;
             size < head.size() && (n = ReadRaw(head.data() + size, head.size() - size)) > 0;)
            size += n;
    } catch (const EInputFault& e) {
        fault = e.Fault;
        return false;
    }
    head.resize(size);

    std::string_view text = head;
    std::string utf16;
    std::string mark;
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") {
        const bool little = text[0] == '\xFF';
        encoding_ = little ? TEncoding::Utf16LE : TEncoding::Utf16BE;
        mark = "UTF-16";
        mark_ = 2;
        // Enough of it decoded to read the declaration.
        for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
            const auto a = static_cast<unsigned char>(text[i]);
            const auto b = static_cast<unsigned char>(text[i + 1]);
            const char32_t unit = little ? (b << 8) | a : (a << 8) | b;
            if (unit >= 0xD800 && unit <= 0xDFFF)
                break;
            kiv::AppendUtf8(utf16, unit);
        }
        text = utf16;
    } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        mark = "UTF-8";
        mark_ = 3;
        text.remove_prefix(3);
    }
    if (text.empty()) {
        fault = {"the file is empty", 1, 1};
        return false;
    }

    std::size_t at = 0;
    const std::string declared = DeclaredEncoding(text, &at);
    const std::string name = Lower(declared);
    if (!mark.empty()) {
        // A byte order mark decides; a declaration that names another encoding
        // would have the text read wrongly.
        const bool agrees =
            name.empty() || (mark == "UTF-8" ? name == "utf-8" || name == "utf8"
                                             : name.rfind("utf-16", 0) == 0 || name == "ucs-2" ||
                                                   name == "iso-10646-ucs-2");
        if (!agrees) {
            fault = At("the byte order mark says " + mark + " but the declaration names \"" +
                           declared + "\"",
                       text, at);
            return false;
        }
    } else if (name == "windows-1251" || name == "cp1251" || name == "x-cp1251") {
        encoding_ = TEncoding::Cp1251;
    } else if (name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1" || name == "l1") {
        encoding_ = TEncoding::Latin1;
    } else if (!name.empty() && name != "utf-8" && name != "utf8" && name != "us-ascii" &&
               name != "ascii") {
        fault = At("unsupported encoding \"" + declared + "\"", text, at);
        return false;
    }
    return true;
}

void TProgramFile::Rewind() {
    if (seekable_) {
        if (::lseek(fd_, 0, SEEK_SET) < 0)
            throw EInputFault({std::string("cannot read the file again: ") + std::strerror(errno)});
        rawEnded_ = false;
    }
    position_ = 0;
    carry_.clear();
    decoded_.clear();
    next_ = 0;
    toSkip_ = mark_;
    handed_ = 0;
    fault_.clear();
    ended_ = false;
}

std::size_t TProgramFile::ReadRaw(char* buffer, std::size_t size) {
    if (spool_ && position_ < spooled_) {
        // Read before: from the copy.
        if (::fseeko(spool_, static_cast<off_t>(position_), SEEK_SET) != 0)
            throw EInputFault(
                {std::string("cannot read the temporary copy: ") + std::strerror(errno)});
        const std::size_t count = std::fread(
            buffer, 1,
            static_cast<std::size_t>(std::min<std::uint64_t>(size, spooled_ - position_)), spool_);
        if (count == 0)
            throw EInputFault({"cannot read the temporary copy"});
        position_ += count;
        return count;
    }
    if (rawEnded_)
        return 0;
    ssize_t count;
    do {
        count = ::read(fd_, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        throw EInputFault({std::string("cannot read the file: ") + std::strerror(errno)});
    if (count == 0) {
        rawEnded_ = true;
        return 0;
    }
    if (spool_) {
        if (::fseeko(spool_, 0, SEEK_END) != 0 ||
            std::fwrite(buffer, 1, static_cast<std::size_t>(count), spool_) !=
                static_cast<std::size_t>(count))
            throw EInputFault(
                {std::string("cannot make a temporary copy: ") + std::strerror(errno)});
        spooled_ += static_cast<std::uint64_t>(count);
    }
    position_ += static_cast<std::uint64_t>(count);
    return static_cast<std::size_t>(count);
}

std::size_t TProgramFile::Read(char* buffer, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t count = ReadDecoded(buffer, size);
    handed_ += count;
    return count;
}

void TProgramFile::RaiseFault() {
    // The place: the text read again up to the fault, which it does not reach.
    const std::string message = std::move(fault_);
    const std::uint64_t offset = handed_;
    Rewind();
    TPlace place;
    std::vector<char> piece(1 << 16);
    for (std::uint64_t left = offset; left > 0;) {
        const std::size_t count = Read(
            piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())));
        if (count == 0)
            break;
        place.Advance(std::string_view(piece.data(), count));
        left -= count;
    }
    throw EInputFault({message, place.Line, place.Column});
}

// The text is decoded (or checked) and narrowed a piece at a time.
std::size_t TProgramFile::ReadDecoded(char* buffer, std::size_t size) {
    while (next_ == decoded_.size()) {
        if (!fault_.empty())
            RaiseFault();
        if (ended_)
            return 0;
        decoded_.clear();
        next_ = 0;
        if (raw_.empty())
            raw_.resize(1 << 16);
        const std::size_t count = ReadRaw(raw_.data(), raw_.size());
        ended_ = count == 0;
        std::string_view raw(raw_.data(), count);
        const std::size_t skip = std::min(toSkip_, raw.size());
        raw.remove_prefix(skip);
        toSkip_ -= skip;
        switch (encoding_) {
        case TEncoding::Utf8: {
            // A sequence that the piece cuts waits for the next one.
            decoded_.assign(carry_);
            decoded_.append(raw);
            const std::size_t complete =
                ended_ ? decoded_.size() : CompleteLength(decoded_.data(), decoded_.size());
            carry_.assign(decoded_, complete);
            decoded_.resize(complete);
            break;
        }
        case TEncoding::Cp1251:
            decoded_ = kiv::Cp1251ToUtf8(raw);
            break;
        case TEncoding::Latin1:
            for (char c : raw)
                kiv::AppendUtf8(decoded_, static_cast<unsigned char>(c));
            break;
        case TEncoding::Utf16LE:
        case TEncoding::Utf16BE:
            fault_ = DecodeUtf16(raw, ended_);
            break;
        }
        std::string message;
        decoded_.resize(NarrowUtf8(decoded_.data(), decoded_.size(), message));
        if (!message.empty())
            fault_ = std::move(message); // it comes before a fault of the decoding
        if (!fault_.empty())
            ended_ = true;
    }
    const std::size_t count = std::min(size, decoded_.size() - next_);
    std::memcpy(buffer, decoded_.data() + next_, count);
    next_ += count;
    return count;
}

std::string TProgramFile::DecodeUtf16(std::string_view raw, bool last) {
    const std::string bytes = carry_ + std::string(raw);
    carry_.clear();
    const bool big = encoding_ == TEncoding::Utf16BE;
    auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(big ? (a << 8) | b : (b << 8) | a);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= bytes.size() && !last)
                break; // the pair ends in the next piece
            if (i + 3 < bytes.size()) {
                const char32_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            return "invalid UTF-16 text";
        kiv::AppendUtf8(decoded_, c);
    }
    carry_.assign(bytes, i, std::string::npos);
    if (last && !carry_.empty())
        return "the UTF-16 text ends in the middle of a character";
    return {};
}

// Standard output, written in large pieces; every write is checked.
class TOutput {
public:
    // A closed standard output takes every write as lost; its number is
    // taken so that no file opened later gets it.
    void Open() {
        if (::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF) {
            closed_ = true;
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0 && null != STDOUT_FILENO) {
                ::dup2(null, STDOUT_FILENO);
                ::close(null);
            }
        }
    }

    void Write(std::string_view text) {
        if (failed_)
            return;
        buffer_.append(text);
        if (buffer_.size() >= 1 << 16)
            Flush();
    }

    // Writes what waits; false once the output is lost.
    bool Flush() {
        if (failed_)
            return false;
        if (closed_) {
            Fail(EBADF);
            return false;
        }
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, buffer_.data() + done, buffer_.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                Fail(errno);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        buffer_.clear();
        return true;
    }

    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }

private:
    void Fail(int error) {
        failed_ = true;
        error_ = std::strerror(error);
        buffer_.clear();
    }

    std::string buffer_;
    bool closed_ = false;
    bool failed_ = false;
    std::string error_;
};

TOutput Output;

// Keeps standard input and error from being taken by a file the program opens.
void KeepStandardStreams() {
    for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    Output.Open();
}

void PrintFault(const std::string& path, const TFault& fault) {
    (void)Output.Flush(); // keep the two streams in order on a terminal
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

bool MemoryFailed = false; // a report could not be built: the run ends for lack of memory

// One report: filled, on one line.
int PrintReport(const std::string& format, const kiv::FormatArgs& args) {
    try {
        std::string text;
        try {
            text = kiv::Format(format, args);
        } catch (const kiv::EKivError&) {
            text = format;
        }
        // Line breaks inside a value would split the report.
        const std::string_view view = text;
        std::size_t from = 0;
        for (std::size_t at = 0; at < view.size(); ++at) {
            if (view[at] != '\r' && view[at] != '\n')
                continue;
            Output.Write(view.substr(from, at - from));
            Output.Write(view[at] == '\r' ? "#13" : "#10");
            from = at + 1;
        }
        Output.Write(view.substr(from));
        Output.Write("\n");
    } catch (const std::bad_alloc&) {
        MemoryFailed = true;
    }
    return 1;
}

// Runs one file; false when it could not run.
bool RunFile(TAIInterpretator& interpreter, const std::string& path) {
    TFault fault;
    TProgramFile file;
    if (!file.Open(path, fault)) {
        PrintFault(path, fault);
        return false;
    }
    TProgramSource source;
    source.Narrow = true; // the file's text is narrowed as it is read
    source.Rewind = [&file] { file.Rewind(); };
    source.Read = [&file](char* buffer, std::size_t size) {
        if (Output.Failed())
            throw EOutputLost();
        if (MemoryFailed)
            throw std::bad_alloc();
        return file.Read(buffer, size);
    };
    try {
        interpreter.RunSource(source);
        if (MemoryFailed)
            throw std::bad_alloc();
        return true;
    } catch (const EInputFault& e) {
        fault = e.Fault;
    } catch (const EXmlStreamError& e) {
        fault.message = e.Text;
        fault.line = e.Line;
        fault.column = e.Column;
    } catch (const std::bad_alloc&) {
        MemoryFailed = false;
        fault.message = "out of memory";
    } catch (const EOutputLost&) {
        throw;
    } catch (const std::exception& e) {
        fault.message = e.what();
        LocateFromMessage(fault);
    }
    PrintFault(path, fault);
    return false;
}

// The exit status once what waits has been written: lost output is a failure.
int Finish(int status) {
    if (Output.Flush())
        return status;
    std::fprintf(stderr, "zem-run: cannot write the output: %s\n", Output.Error().c_str());
    return 1;
}

int Run(int argc, char** argv) {
    kiv::SetCommandLine(argc, argv);
    const kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, {});
    // Help and version go through the checked output; usage errors to stderr.
    if (line.Help) {
        Output.Write(Usage);
        return Finish(0);
    }
    if (line.Version) {
        Output.Write(kiv::VersionText("zem-run", kiv::ReadVersionInfo(kiv::ExePath())) + "\n");
        return Finish(0);
    }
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
    try {
        for (const std::string& path : files)
            if (!RunFile(*interpreter, path))
                status = 1;
    } catch (const EOutputLost&) {
    }
    interpreter->Dispose();
    return Finish(status);
}

} // namespace

int main(int argc, char** argv) {
    KeepStandardStreams();
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("zem-run: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zem-run: %s\n", e.what());
    }
    return 1;
}
