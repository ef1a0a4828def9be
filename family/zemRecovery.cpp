/*
 * Keeps recovery copies of editor tabs in one folder, one file per key, and lets a later start
 * adopt the copies left by processes that ended. A store claims an owner name "<base>-<n>" the
 * first time it writes or takes over, and holds that name's lock file for as long as it lives.
 * Every copy it writes is named after that owner. TakeOver scans the folder, skips owners whose
 * lock is live or untrusted, and either renames the other copies under its own keys or, in a
 * folder it cannot write, reads them where they lie. Copies are written atomically in a
 * length-prefixed format that Serialize writes and ParseHeader, Read and Parse read back.
 */
#include "zemRecovery.h"

#include "unAtomicFile.h"
#include "unFileDescriptor.h"
#include "unFormat.h"
#include "unLockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;
using kiv::EKivError;

namespace {

// Where a copy's temporary name begins: "<copy>.tmp-<pid>-<start>-<n>".
constexpr const char* TempMark = ".zemrec.tmp-";

// The first line of every copy; a file that does not start with it is refused as not a recovery
// file.
constexpr std::string_view Magic = "ZemRecovery 1\n";

const char* EncodingName(TProgramEncoding encoding) {
    switch (encoding) {
    case TProgramEncoding::Utf8:
        return "utf-8";
    case TProgramEncoding::Utf8Bom:
        return "utf-8-bom";
    case TProgramEncoding::Windows1251:
        return "windows-1251";
    }
    return "utf-8";
}

const char* LineEndName(TLineEnd end) {
    switch (end) {
    case TLineEnd::Lf:
        return "lf";
    case TLineEnd::CrLf:
        return "crlf";
    case TLineEnd::Cr:
        return "cr";
    }
    return "lf";
}

EKivError Damaged() {
    return EKivError(TRecoveryStore::TextDamaged);
}

// Fields are "<name> <length>\n<value>\n", so any value survives.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
    // Example: Name "a.zem" becomes "Name 5\na.zem\n". A value holding newlines is read back
    // whole, because the reader takes exactly the stated length.
    out += name;
    out += ' ';
    out += std::to_string(value.size());
    out += '\n';
    out += value;
    out += '\n';
}

// Takes "<name> <length>\n" and answers the length.
std::size_t ReadFieldLength(std::string_view& in, std::string_view name) {
    // The name must be followed by a space; for "Path 5\n", in is left at the value and 5 is
    // answered.
    if (!in.starts_with(name) || in.size() <= name.size() || in[name.size()] != ' ')
        throw Damaged();
    in.remove_prefix(name.size() + 1);
    const std::size_t eol = in.find('\n');
    // At most 12 digits, so the length cannot overflow size_t; an empty length or a missing
    // newline counts as damage.
    if (eol == std::string_view::npos || eol == 0 || eol > 12)
        throw Damaged();
    std::size_t length = 0;
    for (char c : in.substr(0, eol)) {
        if (c < '0' || c > '9')
            throw Damaged();
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    in.remove_prefix(eol + 1);
    return length;
}

std::string_view ReadField(std::string_view& in, std::string_view name) {
    const std::size_t length = ReadFieldLength(in, name);
    // The value must be followed by a '\n' exactly at its stated length, so a cut or padded field
    // is caught here.
    if (in.size() < length + 1 || in[length] != '\n')
        throw Damaged();
    const std::string_view value = in.substr(0, length);
    in.remove_prefix(length + 1);
    return value;
}

// Everything before the text: the entry without it, where the text starts and
// its length. `in` is the file's start; a header that does not fit is damaged.
struct THeader {
    TRecoveryEntry Entry;
    std::size_t TextAt = 0;
    std::size_t TextSize = 0;
};

// The fields must come in the order Serialize writes them. Only the length of the Text field is
// read here, and TextAt is how far into `whole` its value starts, so the text can be read from a
// file without loading the header twice.
THeader ParseHeader(std::string_view in) {
    const std::size_t whole = in.size();
    if (!in.starts_with(Magic))
        throw EKivError("not a recovery file");
    in.remove_prefix(Magic.size());
    THeader header;
    TRecoveryEntry& entry = header.Entry;
    entry.Path = ReadField(in, "Path");
    entry.Name = ReadField(in, "Name");
    const std::string_view encoding = ReadField(in, "Encoding");
    // An unknown encoding name is not treated as damage: it reads as plain UTF-8, just as an
    // unknown line end reads as LF.
    entry.Format.Encoding = encoding == "windows-1251" ? TProgramEncoding::Windows1251
                            : encoding == "utf-8-bom"  ? TProgramEncoding::Utf8Bom
                                                       : TProgramEncoding::Utf8;
    const std::string_view lineEnd = ReadField(in, "LineEnd");
    entry.Format.LineEnd = lineEnd == "crlf" ? TLineEnd::CrLf
                           : lineEnd == "cr" ? TLineEnd::Cr
                                             : TLineEnd::Lf;
    header.TextSize = ReadFieldLength(in, "Text");
    header.TextAt = whole - in.size();
    return header;
}

// The owner of a file name "<owner>-<key>.zemrec", or "".
std::string OwnerOf(const std::string& name) {
    // Example: "1234-0-7" followed by Suffix gives owner "1234-0". The last '-' separates the key,
    // and a stem with no '-' or only a leading one has no owner.
    if (!name.ends_with(TRecoveryStore::Suffix))
        return {};
    const std::string stem = name.substr(0, name.size() - std::strlen(TRecoveryStore::Suffix));
    const std::size_t dash = stem.rfind('-');
    return dash == std::string::npos || dash == 0 ? std::string() : stem.substr(0, dash);
}

[[noreturn]] void CannotRead(const std::string& file, const std::string& reason) {
    throw EKivError("Cannot read \"" + file + "\": " + reason);
}

// Opens a file of the folder for reading: never through a link, never
// blocking on a FIFO, only a regular file of this user.
int OpenOwnFile(const std::string& file, int flags, struct stat& st) {
    // O_NOFOLLOW makes a link in the last component fail with ELOOP, which is reported as a link
    // rather than with the system's text.
    const int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        CannotRead(file, errno == ELOOP ? TRecoveryStore::TextLink : std::strerror(errno));
    // The checks run on the opened descriptor, so the file tested is the one read: it must be
    // regular and belong to the effective user.
    const char* fault = nullptr;
    if (::fstat(fd, &st) != 0)
        fault = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        fault = TRecoveryStore::TextNotRegular;
    else if (st.st_uid != ::geteuid())
        fault = TRecoveryStore::TextNotOwned;
    if (fault) {
        ::close(fd);
        CannotRead(file, fault);
    }
    return fd;
}

void ReadAt(int fd, char* data, std::size_t size, std::uint64_t at, const std::string& file) {
    std::size_t done = 0;
    while (done < size) {
        // pread works at absolute offsets, so reading the header and the text does not depend on
        // the descriptor's position.
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            CannotRead(file, std::strerror(errno));
        if (n == 0)
            throw Damaged(); // shorter than it says
        done += static_cast<std::size_t>(n);
    }
}

// The header of an opened file, its size checked against the text's.
THeader ReadHeader(int fd, std::uint64_t fileSize, const std::string& file) {
    // A header is a few hundred bytes; a path or a name can make it longer.
    for (const std::uint64_t limit : {std::uint64_t{64} << 10, std::uint64_t{1} << 20}) {
        // Reads up to 64 KiB first. Only when that cut the header short is the file read again, up
        // to 1 MiB; a header that does not fit in 1 MiB is damaged.
        std::string start(std::min(fileSize, limit), '\0');
        ReadAt(fd, start.data(), start.size(), 0, file);
        try {
            THeader header = ParseHeader(start);
            char last = 0;
            // The file must reach at least the text's end plus its closing '\n'. For example,
            // TextAt 60 and TextSize 100 need 161 bytes, and the byte at offset 160 must be '\n'.
            if (fileSize < std::uint64_t{header.TextAt} + header.TextSize + 1)
                throw Damaged();
            ReadAt(fd, &last, 1, header.TextAt + header.TextSize, file);
            if (last != '\n')
                throw Damaged();
            return header;
        } catch (const EKivError&) {
            // The fault is final when the whole file was already read or this was the 1 MiB
            // attempt.
            if (start.size() == fileSize || limit > (std::uint64_t{64} << 10))
                throw;
        }
    }
    throw Damaged();
}

// Trailing slashes are dropped so that lstat sees the folder entry itself; with a slash, a link to
// a folder would be followed. A lone "/" is kept.
std::string Trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

// An empty owner base is replaced by the process id. The folder gets one trailing '/' so that
// names can be appended; an empty folder stays empty.
TRecoveryStore::TRecoveryStore(std::string folder, std::string ownerBase)
    : folder_(std::move(folder)),
      base_(ownerBase.empty() ? std::to_string(::getpid()) : std::move(ownerBase)) {
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
}

// Closes the held lock but leaves the lock file and the copies on disk.
TRecoveryStore::~TRecoveryStore() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

// Example: folder "/r/", owner "1234-0" and key 3 give "/r/1234-0-3" followed by Suffix. The name
// means something only after a claim has set the owner.
std::string TRecoveryStore::FileOf(int key) const {
    return folder_ + owner_ + "-" + std::to_string(key) + Suffix;
}

kiv::Status TRecoveryStore::Claim() {
    // After a successful claim lockFd_ is held and the earlier status is answered. A failure is
    // kept in off_ and returned from then on without trying again, so the store stays off.
    if (lockFd_ >= 0 || off_.failed())
        return off_;
    off_ = kiv::SafeCall([&] {
        struct stat st {};
        // A folder that is itself a link is refused before it is created or scanned.
        if (::lstat(Trimmed(folder_).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            throw EKivError(kiv::Format(TextFolderLink, {folder_}));
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (ec)
            throw EKivError("Cannot create the recovery folder \"" + folder_ +
                            "\": " + ec.message());
        // Names that still have copies, left ones ("<owner>.<key>-0") included.
        std::set<std::string> used;
        // Scan errors end the loop quietly. A left copy such as "1234-0.5-0" with Suffix gives
        // OwnerOf "1234-0.5", which is stored as "1234-0" through the cut at '.'.
        for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string owner = OwnerOf(it->path().filename().string());
            used.insert(owner.substr(0, owner.find('.')));
        }
        // Names are tried from "<base>-0" upward. A name that still has copies in the folder, or
        // whose lock file cannot be created and held, is passed over.
        for (unsigned n = 0; n < 100000; ++n) {
            const std::string name = base_ + "-" + std::to_string(n);
            if (used.count(name))
                continue;
            const int fd = kiv::CreateHeldLockFile(folder_ + name + ".lock");
            if (fd < 0)
                continue;
            owner_ = name;
            lockFd_ = fd;
            return;
        }
        throw EKivError("No free owner name in the recovery folder \"" + folder_ + "\"");
    });
    return off_;
}

kiv::Status TRecoveryStore::Write(int key, const TRecoveryEntry& entry) {
    // Write claims lazily, and a failed claim is returned again on every write.
    if (const kiv::Status claimed = Claim(); claimed.failed())
        return claimed;
    return kiv::SafeCall([&] { kiv::WriteFileAtomically(FileOf(key), Serialize(entry)); });
}

void TRecoveryStore::Remove(int key) {
    // Before a claim there is no owner, so this store has no file to remove; errors are ignored.
    if (owner_.empty())
        return;
    std::error_code ec;
    fs::remove(FileOf(key), ec);
}

std::string TRecoveryStore::Leave(int key) {
    // A copy taken over in place has no file under this store's name, so its own path is answered.
    if (const auto kept = inPlace_.find(key); kept != inPlace_.end())
        return kept->second;
    if (owner_.empty())
        return FileOf(key);
    // No claim makes such an owner name, and none is claimed while it is here.
    const std::string left = folder_ + owner_ + "." + std::to_string(key) + "-0" + Suffix;
    // Example: "1234-0-3" becomes "1234-0.3-0" followed by Suffix. If the rename fails, the copy
    // stays under its usual name, which is answered instead.
    return ::rename(FileOf(key).c_str(), left.c_str()) == 0 ? left : FileOf(key);
}

void TRecoveryStore::RemoveAll() {
    if (owner_.empty())
        return;
    std::error_code ec;
    // Removes every copy of this owner, then the lock file. owner_ is kept, but with lockFd_ at -1
    // the next Write claims again.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        if (OwnerOf(it->path().filename().string()) == owner_)
            fs::remove(it->path(), ec);
    if (lockFd_ >= 0) {
        fs::remove(folder_ + owner_ + ".lock", ec);
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

TRecoveryStore::TTakeOver
TRecoveryStore::TakeOver(int firstKey, const std::function<bool(const TRecoveredCopy&)>& accept) {
    TTakeOver result;
    struct stat st {};
    if (::lstat(Trimmed(folder_).c_str(), &st) != 0)
        return result; // nothing left, nothing made yet
    result.Status = Claim();
    // A folder that takes no new file still offers the copies in it, read
    // where they are: they cannot be moved, and the store stays off.
    const bool inPlace =
        result.Status.failed() && S_ISDIR(st.st_mode) && ::access(folder_.c_str(), W_OK) != 0;
    if (result.Status.failed() && !inPlace)
        return result;
    // Sorted, so that the tabs come back in the order they were written.
    std::error_code ec;
    std::map<std::string, std::vector<std::string>> byOwner;
    std::set<std::string> written; // copies whose writes left temporaries
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string owner = OwnerOf(name);
        // This store's own copies are not taken. A left copy's owner "<owner>.<key>" forms its own
        // group.
        if (!owner.empty() && owner != owner_)
            byOwner[owner].push_back(it->path().string());
        if (const std::size_t temp = name.find(TempMark); temp != std::string::npos)
            written.insert(folder_ + name.substr(0, temp + std::strlen(Suffix)));
    }
    // What writes cut short by a kill left, once their process is gone.
    if (!inPlace)
        for (const std::string& copy : written)
            kiv::RemoveStaleSaveFiles(copy);
    // Keys run on from firstKey across owners in name order and through each owner's files in
    // sorted order; a refused, damaged or vanished copy takes no key. Example: firstKey 1, owner A
    // with two copies and B with one give keys 1, 2 and 3.
    int key = firstKey;
    for (auto& [owner, files] : byOwner) {
        std::sort(files.begin(), files.end());
        const std::string lock = folder_ + owner + ".lock";
        // No lock file: the owner is gone. A lock that cannot be trusted (a
        // link, another user's) tells nothing, so its copies stay.
        int fd = -1;
        const kiv::TLockHolder holder = kiv::ProbeLockFile(lock, &fd);
        if (holder == kiv::TLockHolder::Untrusted) {
            result.Skipped.insert(result.Skipped.end(), files.begin(), files.end());
            continue;
        }
        // A live owner's copies are its own; they are neither listed nor skipped.
        if (holder == kiv::TLockHolder::Live)
            continue;
        for (const std::string& file : files) {
            try {
                struct stat fileStat {};
                const kiv::TFileDescriptor in(OpenOwnFile(file, O_RDONLY, fileStat));
                const THeader header =
                    ReadHeader(in.get(), static_cast<std::uint64_t>(fileStat.st_size), file);
                TRecoveredCopy copy{key,
                                    inPlace ? file : FileOf(key),
                                    header.Entry.Path,
                                    header.Entry.Name,
                                    header.Entry.Format,
                                    header.TextSize};
                // A copy the caller refuses stays in the folder untouched, under its old name.
                if (accept && !accept(copy))
                    continue;
                if (inPlace) {
                    inPlace_[key] = file;
                    result.Copies.push_back(std::move(copy));
                    ++key;
                    continue;
                }
                // The rename moves the copy under this store's owner and key, which is the name
                // copy.File already holds.
                if (::rename(file.c_str(), copy.File.c_str()) != 0) {
                    if (errno == ENOENT)
                        continue; // another start took it meanwhile
                    CannotRead(file, std::strerror(errno));
                }
                result.Copies.push_back(std::move(copy));
                ++key;
            } catch (const std::exception&) {
                result.Skipped.push_back(file);
            }
        }
        // Once the dead owner's copies are handled, its lock file is removed, unless the folder
        // could not be changed.
        if (fd >= 0) {
            if (!inPlace)
                fs::remove(lock, ec);
            ::close(fd);
        }
    }
    return result;
}

kiv::Result<TRecoveryEntry> TRecoveryStore::Read(const std::string& file) {
    return kiv::SafeCall([&] {
        struct stat st {};
        const kiv::TFileDescriptor in(OpenOwnFile(file, O_RDONLY, st));
        // ReadHeader has checked the file's size, so the text read below lies within the file.
        THeader header = ReadHeader(in.get(), static_cast<std::uint64_t>(st.st_size), file);
        // Straight into the entry's string: the text is the file's bulk.
        header.Entry.Text.resize(header.TextSize);
        ReadAt(in.get(), header.Entry.Text.data(), header.TextSize, header.TextAt, file);
        return std::move(header.Entry);
    });
}

std::string TRecoveryStore::Serialize(const TRecoveryEntry& entry) {
    // Writes the fields in the order ParseHeader expects them, with Text last so that its bulk
    // ends the file.
    std::string out(Magic);
    AppendField(out, "Path", entry.Path);
    AppendField(out, "Name", entry.Name);
    AppendField(out, "Encoding", EncodingName(entry.Format.Encoding));
    AppendField(out, "LineEnd", LineEndName(entry.Format.LineEnd));
    AppendField(out, "Text", entry.Text);
    return out;
}

TRecoveryEntry TRecoveryStore::Parse(std::string_view in) {
    // Works on bytes already in memory, with the same check as Read on a file: text of the stated
    // length closed by '\n'.
    THeader header = ParseHeader(in);
    in.remove_prefix(header.TextAt);
    if (in.size() < header.TextSize + 1 || in[header.TextSize] != '\n')
        throw Damaged();
    header.Entry.Text = in.substr(0, header.TextSize);
    return std::move(header.Entry);
}
