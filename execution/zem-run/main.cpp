// zem-run: runs program files of the Zem language through the interpreter, the
// way the workbench's run command does, and prints every report as one line.
//
// A file is read as a stream, twice (the interpreter checks the whole text
// before its first report): memory does not grow with the file. A file that
// cannot be read again from its start (a pipe, a device) is copied to a
// temporary file on the first reading.

#include "aiInterpretator.h"
#include "unCommandLine.h"
#include "unFormat.h"
#include "unKivGlobals.h"
#include "unProgramText.h"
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
  --positions    put the line and column where the reported element starts
                 in its file before each report, as in
                 3:5:Выполняем не известный элемент "param" "Hello World!"
                 (columns count characters, a tab as one)
  -h, --help     show this help and exit
  -V, --version  show the version and exit
  --             end of options

Exit status: 0 when every file ran, 1 when a file could not be read or run or
the output could not be written (nothing more runs then), 2 on a usage error.
)";

constexpr const char* TextEmpty = "the file is empty";

// A fault that ends a file's run, with its place when it has one.
using kiv::ETextFault;

[[noreturn]] void FailFile(const std::string& message) {
    throw ETextFault(ETextFault::TKind::Read, message);
}

std::string ErrnoText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Raised into a run to end it once the output is lost.
class EOutputLost : public std::runtime_error {
public:
    EOutputLost() : std::runtime_error("the output is lost") {}
};

// A file's raw bytes, read from the start as often as asked. A file that cannot
// seek is copied to a temporary file as it is first read.
class TInputFile {
public:
    TInputFile() = default;
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;
    ~TInputFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (spool_)
            std::fclose(spool_);
    }

    void Open(const std::string& path);
    void Rewind();
    std::size_t Read(char* buffer, std::size_t size);

private:
    int fd_ = -1;
    bool seekable_ = false;
    std::FILE* spool_ = nullptr; // what was read of a file that cannot seek
    std::uint64_t spooled_ = 0;
    std::uint64_t position_ = 0;
    bool ended_ = false;
};

void TInputFile::Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        FailFile(ErrnoText("cannot open the file", errno));
    struct stat status {};
    if (::fstat(fd_, &status) != 0)
        FailFile(ErrnoText("cannot read the file", errno));
    if (S_ISDIR(status.st_mode))
        FailFile(ErrnoText("cannot read the file", EISDIR));
    seekable_ = S_ISREG(status.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
    if (!seekable_) {
        spool_ = std::tmpfile();
        if (!spool_)
            FailFile(ErrnoText("cannot make a temporary copy", errno));
    }
}

void TInputFile::Rewind() {
    if (seekable_) {
        if (::lseek(fd_, 0, SEEK_SET) < 0)
            FailFile(ErrnoText("cannot read the file again", errno));
        ended_ = false;
    }
    position_ = 0;
}

std::size_t TInputFile::Read(char* buffer, std::size_t size) {
    if (spool_ && position_ < spooled_) {
        // Read before: from the copy.
        if (::fseeko(spool_, static_cast<off_t>(position_), SEEK_SET) != 0)
            FailFile(ErrnoText("cannot read the temporary copy", errno));
        const std::size_t count = std::fread(
            buffer, 1,
            static_cast<std::size_t>(std::min<std::uint64_t>(size, spooled_ - position_)), spool_);
        if (count == 0)
            FailFile("cannot read the temporary copy");
        position_ += count;
        return count;
    }
    if (ended_)
        return 0;
    ssize_t count;
    do {
        count = ::read(fd_, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        FailFile(ErrnoText("cannot read the file", errno));
    if (count == 0) {
        ended_ = true;
        return 0;
    }
    if (spool_) {
        if (::fseeko(spool_, 0, SEEK_END) != 0 ||
            std::fwrite(buffer, 1, static_cast<std::size_t>(count), spool_) !=
                static_cast<std::size_t>(count))
            FailFile(ErrnoText("cannot make a temporary copy", errno));
        spooled_ += static_cast<std::uint64_t>(count);
    }
    position_ += static_cast<std::uint64_t>(count);
    return static_cast<std::size_t>(count);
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

void PrintFault(const std::string& path, const ETextFault& fault) {
    (void)Output.Flush(); // keep the two streams in order on a terminal
    std::string text = "zem-run: " + path;
    if (fault.Line > 0)
        text += ":" + std::to_string(fault.Line) + ":" + std::to_string(fault.Column);
    text += ": " + std::string(fault.what()) + "\n";
    std::fputs(text.c_str(), stderr);
}

// The parser's message ends in "(line N, column M)"; take them for the prefix.
ETextFault LocatedFault(std::string message) {
    const std::size_t at = message.rfind("(line ");
    int line = 0;
    int column = 0;
    if (at == std::string::npos ||
        std::sscanf(message.c_str() + at, "(line %d, column %d)", &line, &column) != 2 || line <= 0)
        return ETextFault(ETextFault::TKind::Read, message);
    message.erase(at);
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return ETextFault(ETextFault::TKind::Read, message, line, column);
}

bool MemoryFailed = false; // a report could not be built: the run ends for lack of memory

constexpr kiv::TCommandOption Options[] = {{"--positions"}};

// Writes the text with its line breaks as "#13" and "#10": they would split the report.
void WriteOnOneLine(std::string_view text) {
    std::size_t from = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Eight bytes at a time while none of them is below 14.
        if (text.size() - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            if (((word - 0x0E0E0E0E0E0E0E0EULL) & ~word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        const char c = text[at];
        if (c == '\r' || c == '\n') {
            Output.Write(text.substr(from, at - from));
            Output.Write(c == '\r' ? "#13" : "#10");
            from = at + 1;
        }
        ++at;
    }
    Output.Write(text.substr(from));
}

// The interpreter's formats take texts only ("%s"): filled straight into the
// output, without a report's copy.
bool WriteTextsFilled(std::string_view format, const kiv::FormatArgs& args) {
    std::size_t used = 0;
    for (std::size_t at = format.find('%'); at != std::string_view::npos;
         at = format.find('%', at + 2)) {
        if (at + 1 >= format.size() || format[at + 1] != 's' || used >= args.size() ||
            !args[used].IsText())
            return false;
        ++used;
    }
    std::size_t from = 0;
    used = 0;
    for (std::size_t at = format.find('%'); at != std::string_view::npos;
         at = format.find('%', from)) {
        WriteOnOneLine(format.substr(from, at - from));
        WriteOnOneLine(args[used++].Text());
        from = at + 2;
    }
    WriteOnOneLine(format.substr(from));
    return true;
}

// One report: filled, on one line; after "LINE:COLUMN:" when a line is given.
int PrintReport(const std::string& format, const kiv::FormatArgs& args, int line, int column) {
    try {
        if (line > 0) {
            char place[32];
            const int length = std::snprintf(place, sizeof place, "%d:%d:", line, column);
            Output.Write(std::string_view(place, static_cast<std::size_t>(length)));
        }
        if (!WriteTextsFilled(format, args)) {
            std::string text;
            try {
                text = kiv::Format(format, args);
            } catch (const kiv::EKivError&) {
                text = format;
            }
            WriteOnOneLine(text);
        }
        Output.Write("\n");
    } catch (const std::bad_alloc&) {
        MemoryFailed = true;
    }
    return 1;
}

// Runs one file; raises ETextFault when it cannot run.
void RunFile(TAIInterpretator& interpreter, const std::string& path) {
    TInputFile file;
    file.Open(path);
    kiv::TProgramTextReader::TOptions options;
    options.Narrow = true; // the file's text is narrowed as it is read
    kiv::TProgramTextReader text(
        [&file](char* buffer, std::size_t size) { return file.Read(buffer, size); }, options);
    text.Open();
    if (text.Empty())
        throw ETextFault(ETextFault::TKind::Read, TextEmpty, 1, 1);
    TProgramSource source;
    source.Narrow = true;
    source.Rewind = [&file, &text] {
        file.Rewind();
        text.Restart();
    };
    source.Read = [&text](char* buffer, std::size_t size) {
        if (Output.Failed())
            throw EOutputLost();
        if (MemoryFailed)
            throw std::bad_alloc();
        return text.Read(buffer, size);
    };
    try {
        interpreter.RunSource(source);
        if (MemoryFailed)
            throw std::bad_alloc();
    } catch (const ETextFault&) {
        throw;
    } catch (const EXmlStreamError& e) {
        throw ETextFault(ETextFault::TKind::Read, e.Text, e.Line, e.Column);
    } catch (const std::bad_alloc&) {
        MemoryFailed = false;
        throw ETextFault(ETextFault::TKind::Read, "out of memory");
    } catch (const EOutputLost&) {
        throw;
    } catch (const std::exception& e) {
        throw LocatedFault(e.what());
    }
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
    const kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, Options);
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
    const bool positions = line.Has("--positions");
    TInterpretatorThread* const thread = interpreter->Thread.get();
    interpreter->OnMessage = [positions, thread](TMessageCategory, TMessageType,
                                                 const std::string& format,
                                                 const kiv::FormatArgs& args) {
        return positions ? PrintReport(format, args, thread->ReportLine(), thread->ReportColumn())
                         : PrintReport(format, args, 0, 0);
    };
    try {
        for (const std::string& path : files) {
            try {
                RunFile(*interpreter, path);
            } catch (const ETextFault& e) {
                PrintFault(path, e);
                status = 1;
            }
        }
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
