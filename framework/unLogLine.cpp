#include "unLogLine.h"

#include "unCodec1251.h"
#include "unFileDescriptor.h"
#include "unHomeFolder.h"
#include "unKivAssert.h"
#include "unKivGlobals.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kiv {

namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view OldSuffix = ".old";
constexpr std::string_view LogSuffix = ".log";
constexpr std::size_t SeparatorLength = 61;

void AppendTypeWord(std::string& out, std::uint8_t type) {
    switch (type) {
    case 0:
        out += ' ';
        return;
    case 1:
        out += " ERROR   ";
        return;
    case 2:
        out += " WARNING ";
        return;
    case 3:
        out += " INFO    ";
        return;
    }
    out += " UNCNOWN(";
    out += std::to_string(type);
    out += ") ";
}

// Length of the folder part (up to and including the last "/"), 0 for a bare name.
std::size_t FolderLength(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// The program's name with ".log" in place of its extension.
std::string DefaultLogName() {
    const std::string exe = ExePath();
    std::string base = exe.substr(exe.rfind('/') + 1);
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.erase(dot);
    if (base.empty())
        base = "Zem_Developer";
    return base + std::string(LogSuffix);
}

int OpenForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// What the writer remembers between lines. Asking the file system for the size
// costs as much as one more of open, write and close, so in a burst of lines to
// one file the size is counted along instead: the file is looked at again when
// it is another file, when the count passes the limit, when the previous line
// ended more than BurstGap ago (time in which somebody else may have changed the
// file; no wider than the race between look and append that any writer has), and
// at least every LookInterval, so other writers delay a rotation by that at most.
struct TWriterMemo {
    std::mutex lock;
    std::string fileName;  // the last file written, "" when unknown
    std::int64_t size = 0; // its size as last seen plus what was appended since
    bool regular = true;   // it is a regular file (only those are moved aside)
    std::chrono::steady_clock::time_point lookedAt;  // the last size taken from the file
    std::chrono::steady_clock::time_point lineEnded; // when the last line was closed
    std::time_t stampSecond = -1;                    // the second that stampPrefix shows
    std::string stampPrefix;                         // "yyyy.mm.dd hh:nn:ss"
    std::string line; // the line being written, kept for its capacity
    // Lines gathered by a batch (TLogLineBatch), for one file and one thread.
    std::string gathered;
    std::vector<std::size_t> gatheredEnds; // the offset after each line
    std::string gatheredLog;
    std::string gatheredOld;
    std::thread::id gatheredBy;
};

// Batches alive on this thread.
thread_local int batchDepth = 0;

constexpr std::chrono::microseconds BurstGap{20};
constexpr std::chrono::milliseconds LookInterval{100};
constexpr std::size_t MaxKeptLineCapacity = 64 * 1024;

TWriterMemo& Memo() {
    // Never destroyed: destructors of other statics may still log at exit.
    static TWriterMemo* memo = new TWriterMemo;
    return *memo;
}

void AppendDigits(std::string& out, int value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<std::size_t>(width));
}

// The local time as "yyyy.mm.dd hh:nn:ss:zzz"; the part up to the seconds is
// formatted once per second.
void AppendTimestamp(std::string& out, TWriterMemo& memo) {
    using namespace std::chrono;
    const std::int64_t ms =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::time_t second = static_cast<std::time_t>(ms / 1000);
    int milli = static_cast<int>(ms % 1000);
    if (milli < 0) {
        milli += 1000;
        --second;
    }
    if (second != memo.stampSecond) {
        std::tm local{};
        if (::localtime_r(&second, &local) == nullptr)
            throw std::runtime_error("local time unknown");
        std::string prefix;
        AppendDigits(prefix, local.tm_year + 1900, 4);
        prefix += '.';
        AppendDigits(prefix, local.tm_mon + 1, 2);
        prefix += '.';
        AppendDigits(prefix, local.tm_mday, 2);
        prefix += ' ';
        AppendDigits(prefix, local.tm_hour, 2);
        prefix += ':';
        AppendDigits(prefix, local.tm_min, 2);
        prefix += ':';
        AppendDigits(prefix, local.tm_sec > 59 ? 59 : local.tm_sec, 2); // leap second
        memo.stampPrefix = std::move(prefix);
        memo.stampSecond = second;
    }
    out += memo.stampPrefix;
    out += ':';
    AppendDigits(out, milli, 3);
}

// Moves an oversized log aside; false when the log cannot be renewed. Another
// process may find the same file too large at the same moment: the lock on the
// file makes the two take turns, and the one that comes second finds the name
// leading to a new file and only reopens it, so a log is moved aside once and
// never a fresh one over the old file.
bool Rotate(TFileDescriptor& file, const std::string& logName, const std::string& oldName) {
    while (::flock(file.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    struct stat measured {};
    struct stat named {};
    const bool stillTheLog = ::fstat(file.get(), &measured) == 0 &&
                             ::stat(logName.c_str(), &named) == 0 &&
                             named.st_dev == measured.st_dev && named.st_ino == measured.st_ino;
    const bool rotate = stillTheLog && measured.st_size > LogFileRotateSize;
    // A rename replaces the old file in one step; across file systems (or when
    // it fails for another reason) the content is copied and the log removed.
    if (rotate && ::rename(logName.c_str(), oldName.c_str()) != 0) {
        if (::unlink(oldName.c_str()) != 0 && errno != ENOENT)
            return false;
        // A failed copy still starts a new file: the log must stay small.
        (void)CopyFileContents(logName, oldName);
        if (::unlink(logName.c_str()) != 0)
            return false;
    }
    // Closing the file lets the other writer go on; it then finds the new file.
    if (!file.Close())
        return false;
    file.Reset(OpenForAppend(logName));
    return file.valid();
}

// Appends whole lines (ends: the offset after each) to the log with one open
// and close, moving the file aside before a line that finds it past the limit,
// as writing them one by one would.
bool AppendLines(TWriterMemo& memo, const std::string& logName, const std::string& oldName,
                 std::string_view lines, std::span<const std::size_t> ends) {
    // Forget the file until these lines are safely in it.
    const bool known = memo.fileName == logName;
    memo.fileName.clear();

    TFileDescriptor file(OpenForAppend(logName));
    if (!file.valid())
        return false;
    const auto now = std::chrono::steady_clock::now();
    const bool inBurst = known && memo.size <= LogFileRotateSize &&
                         now - memo.lineEnded <= BurstGap && now - memo.lookedAt <= LookInterval;
    if (!inBurst) {
        struct stat st {};
        if (::fstat(file.get(), &st) != 0)
            return false;
        memo.size = st.st_size;
        memo.lookedAt = now;
        // Only a regular file grows; a device or a pipe is written as it is.
        memo.regular = S_ISREG(st.st_mode);
    }
    std::size_t written = 0; // what has gone to the file
    std::size_t start = 0;   // where the next line starts
    for (const std::size_t end : ends) {
        if (memo.regular && memo.size > LogFileRotateSize) {
            struct stat st {};
            if (!WriteAll(file.get(), lines.substr(written, start - written)) ||
                !Rotate(file, logName, oldName) || ::fstat(file.get(), &st) != 0)
                return false;
            written = start;
            memo.size = st.st_size; // another writer may have begun the new file
            memo.lookedAt = now;
        }
        memo.size += static_cast<std::int64_t>(end - start);
        start = end;
    }
    if (!WriteAll(file.get(), lines.substr(written)) || !file.Close())
        return false;
    memo.fileName = logName;
    memo.lineEnded = std::chrono::steady_clock::now();
    return true;
}

// Writes the lines a batch has gathered and forgets them, written or lost.
bool WriteGathered(TWriterMemo& memo) {
    const bool written =
        AppendLines(memo, memo.gatheredLog, memo.gatheredOld, memo.gathered, memo.gatheredEnds);
    if (memo.gathered.capacity() > 2 * TLogLineBatch::MaxGatheredBytes)
        memo.gathered = std::string(); // one huge message must not pin its buffer
    memo.gathered.clear();
    memo.gatheredEnds.clear();
    return written;
}

bool WriteLine(std::uint8_t type, const std::string& text, const std::string& fileName,
               const std::string& oldFileName) {
    // Names are rebuilt only when empty or bare; callers usually pass full paths.
    std::string resolvedLog;
    const std::string* logName = &fileName;
    if (logName->empty()) {
        resolvedLog = DefaultLogName();
        logName = &resolvedLog;
    }
    if (FolderLength(*logName) == 0) {
        resolvedLog = ProgramHomeFolder() + *logName;
        logName = &resolvedLog;
    }
    const std::string_view logFolder(logName->data(), FolderLength(*logName));

    // A missing log folder shows when the open below fails; the old file's folder
    // is checked only when it is another one.
    std::string resolvedOld;
    const std::string* oldName = &oldFileName;
    if (oldName->empty()) {
        resolvedOld = *logName + std::string(OldSuffix);
        oldName = &resolvedOld;
    } else if (const std::size_t length = FolderLength(*oldName); length == 0) {
        resolvedOld = std::string(logFolder) + *oldName;
        oldName = &resolvedOld;
    } else if (std::string_view(*oldName).substr(0, length) != logFolder &&
               !FolderExists(oldName->substr(0, length))) {
        return false;
    }

    TWriterMemo& memo = Memo();
    std::lock_guard guard(memo.lock);

    std::string& line = memo.line;
    if (line.capacity() > MaxKeptLineCapacity)
        line = std::string(); // one huge message must not pin its buffer
    line.clear();
    AppendTimestamp(line, memo);
    AppendTypeWord(line, type);
    if (text == "=" || text == "-")
        line.append(SeparatorLength, text.front());
    else
        AppendCp1251(line, text);
    line += LineEnd;

    if (!memo.gathered.empty() && (memo.gatheredBy != std::this_thread::get_id() ||
                                   memo.gatheredLog != *logName || memo.gatheredOld != *oldName))
        (void)WriteGathered(memo);
    if (batchDepth == 0) {
        const std::size_t end[] = {line.size()};
        return AppendLines(memo, *logName, *oldName, line, end);
    }
    if (memo.gathered.empty()) {
        memo.gatheredLog = *logName;
        memo.gatheredOld = *oldName;
        memo.gatheredBy = std::this_thread::get_id();
    }
    memo.gathered += line;
    memo.gatheredEnds.push_back(memo.gathered.size());
    return memo.gathered.size() < TLogLineBatch::MaxGatheredBytes || WriteGathered(memo);
}

} // namespace

bool WriteLogLine(std::uint8_t type, const std::string& text, const std::string& fileName,
                  const std::string& oldFileName) {
    try {
        return WriteLine(type, text, fileName, oldFileName);
    } catch (...) {
        // A failing log must never produce further errors in the log; the
        // line on standard error says why it failed.
        NoteSwallowed("WriteLogLine");
        return false;
    }
}

TLogLineBatch::TLogLineBatch() {
    ++batchDepth;
}

TLogLineBatch::~TLogLineBatch() {
    // A batch ends on the thread that holds it: its lines are that thread's.
    ZEM_ASSERT(batchDepth > 0);
    if (--batchDepth > 0)
        return;
    try {
        TWriterMemo& memo = Memo();
        std::lock_guard guard(memo.lock);
        if (!memo.gathered.empty() && memo.gatheredBy == std::this_thread::get_id())
            (void)WriteGathered(memo);
    } catch (...) {
        // A failing log must never produce further errors in the log.
        NoteSwallowed("TLogLineBatch: writing the gathered lines");
    }
}

} // namespace kiv
