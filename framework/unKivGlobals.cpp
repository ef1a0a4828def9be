/*
 * Implements the shared helpers: lookups in the message code tables, folder creation, host name,
 * file copy, reading of the version block from an ELF64 file, the stored command line, and a
 * linear congruential generator. Each system operation answers through its return value; the
 * failures it catches are passed to NoteSwallowed instead of being raised. The version reader
 * first finds the section by name through the section header table and then splits its bytes into
 * key and value texts. The command line is kept behind a mutex in a store created on first use,
 * with /proc/self/cmdline as the fallback.
 */
#include "unKivGlobals.h"

#include "unCodec1251.h"
#include "unFileDescriptor.h"
#include "unKivAssert.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {

// Code tables ------------------------------------------------------------------------

TMessageCategory CategoryFromCode(int code) {
    // Linear search: code 8 gives index 4 (mcDatabase), while code 3 matches nothing and gives
    // mcNone.
    for (std::size_t i = 0; i < CategoryCodes.size(); ++i)
        if (CategoryCodes[i] == code)
            return static_cast<TMessageCategory>(i);
    return mcNone;
}

TMessageType TypeFromCode(int code) {
    for (std::size_t i = 0; i < TypeCodes.size(); ++i)
        if (TypeCodes[i] == code)
            return static_cast<TMessageType>(i);
    return mtNone;
}

int CategoryCode(TMessageCategory category) {
    const auto index = static_cast<std::size_t>(category);
    // For example, mcGeneral (3) gives CategoryCodes[3], which is 4.
    return index < CategoryCodes.size() ? CategoryCodes[index] : 0;
}

int TypeCode(TMessageType type) {
    const auto index = static_cast<std::size_t>(type);
    return index < TypeCodes.size() ? TypeCodes[index] : 0;
}

// Folders ------------------------------------------------------------------------------

bool FolderExists(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceFolders(const std::string& path) {
    std::string dir = path;
    // Trailing slashes are trimmed but a lone "/" is kept: "a/b/" becomes "a/b".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // Only the root is taken as there; a short relative name is a folder to make.
    if (dir.empty() || dir == "/" || FolderExists(dir))
        return true;
    const auto slash = dir.rfind('/');
    // The parent keeps its slash, so "a/b" recurses on "a/", which trims to "a"; a name without a
    // slash recurses on "", which answers true. The folders are therefore made outermost first.
    const std::string parent =
        slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    if (!ForceFolders(parent))
        return false;
    // mkdir sets errno on failure; the checks below read it before any other call can change it.
    if (::mkdir(dir.c_str(), 0777) == 0)
        return true;
    // Created by somebody else in the meantime: the folder is there, which is the aim.
    if (errno == EEXIST && FolderExists(dir))
        return true;
    if (errno == EEXIST)
        errno = ENOTDIR; // a file stands where the folder should be
    return false;
}

// Host name ------------------------------------------------------------------------------

std::string GetHostNameText() {
    char buffer[513] = {};
    // One byte is held back so the forced terminator below survives a name that gethostname
    // truncated without ending it.
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0)
        return "localhost";
    buffer[sizeof(buffer) - 1] = '\0';
    std::string name(buffer);
    return name.empty() ? std::string("localhost") : name;
}

// File copy --------------------------------------------------------------------------------

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A write may take only part of the data, so the loop advances past whatever was accepted
        // and retries after interruption by a signal.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

bool CopyFileContents(const std::string& source, const std::string& target) {
    try {
        TFileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.valid())
            return false;
        struct stat inStat {};
        if (::fstat(in.get(), &inStat) != 0 || S_ISDIR(inStat.st_mode))
            return false;
        // No O_TRUNC here: the target is truncated only after the same-file check, so copying a
        // file onto itself loses nothing.
        TFileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!out.valid())
            return false;
        struct stat outStat {};
        if (::fstat(out.get(), &outStat) != 0)
            return false;
        // Copying a file onto itself would truncate it first: leave it as it is.
        if (inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino)
            return true;
        if (::ftruncate(out.get(), 0) != 0)
            return false;
        // 64 KiB on the stack per call; the data flows through it one read at a time until read
        // answers 0 at end of file.
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer, sizeof(buffer));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (got == 0)
                return true;
            if (!WriteAll(out.get(), buffer, static_cast<std::size_t>(got)))
                return false;
        }
    } catch (...) {
        // The caller learns of the failure from the answer, and of its cause here.
        NoteSwallowed("CopyFileContents");
        return false;
    }
}

// Version block ----------------------------------------------------------------------------

namespace {

// A bounds-checked reader of an ELF64 file of either byte order.
class ElfReader {
public:
    explicit ElfReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    // Reads `count` bytes at `offset`; false when any of them lies beyond the file.
    bool Read(std::uint64_t offset, void* data, std::size_t count) const {
        // Written as a subtraction so that a huge offset cannot wrap offset + count around and
        // pass the check.
        if (offset > size_ || count > size_ - offset)
            return false;
        auto* p = static_cast<char*>(data);
        while (count > 0) {
            // pread leaves the descriptor's file position untouched; a return of 0 means the file
            // ended early, which counts as failure.
            const ssize_t got = ::pread(fd_, p, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

    bool ReadBytes(std::uint64_t offset, std::uint64_t count, std::string& out) const {
        if (offset > size_ || count > size_ - offset)
            return false;
        out.assign(static_cast<std::size_t>(count), '\0');
        return count == 0 || Read(offset, out.data(), out.size());
    }

    // Assembles an unsigned field of `width` bytes in the file's byte order. For little-endian
    // bytes 01 02 with width 2, index 1 is taken first and the result is 0x0201.
    std::uint64_t Field(const unsigned char* p, int width) const {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            const int index = bigEndian_ ? i : width - 1 - i;
            value = (value << 8) | p[index];
        }
        return value;
    }

    void SetBigEndian(bool big) { bigEndian_ = big; }
    std::uint64_t Size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_;
    bool bigEndian_ = false;
};

struct SectionHeader {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

constexpr std::size_t ElfHeaderSize = 64;
constexpr std::size_t SectionHeaderSize = 64;
constexpr std::uint32_t SectionTypeNoBits = 8;
constexpr std::uint64_t MaxSectionNames = 16u * 1024 * 1024;
constexpr std::uint64_t MaxVersionBlock = 64u * 1024;
constexpr std::uint64_t MaxSections = 1u << 20;
constexpr std::size_t MaxValueChars = 255;

bool ReadSectionHeader(const ElfReader& elf, std::uint64_t tableOffset, std::uint64_t entrySize,
                       std::uint64_t index, SectionHeader& header) {
    // Also rules out an index whose offset could overflow; the exact range is checked by Read.
    if (index > (elf.Size() / entrySize))
        return false;
    unsigned char raw[SectionHeaderSize];
    if (!elf.Read(tableOffset + index * entrySize, raw, sizeof(raw)))
        return false;
    // These are the ELF64 section header offsets of sh_name, sh_type, sh_offset, sh_size and
    // sh_link.
    header.name = static_cast<std::uint32_t>(elf.Field(raw + 0, 4));
    header.type = static_cast<std::uint32_t>(elf.Field(raw + 4, 4));
    header.offset = elf.Field(raw + 24, 8);
    header.size = elf.Field(raw + 32, 8);
    header.link = static_cast<std::uint32_t>(elf.Field(raw + 40, 4));
    return true;
}

// The contents of the version section, or false when the file has none.
bool ReadVersionSection(int fd, std::uint64_t fileSize, std::string& block) {
    // The ELF64 header offsets used are e_ident at 0..6, e_shoff at 40, e_shentsize at 58, e_shnum
    // at 60 and e_shstrndx at 62.
    ElfReader elf(fd, fileSize);
    unsigned char ehdr[ElfHeaderSize];
    if (!elf.Read(0, ehdr, sizeof(ehdr)))
        return false;
    if (ehdr[0] != 0x7F || ehdr[1] != 'E' || ehdr[2] != 'L' || ehdr[3] != 'F')
        return false;
    if (ehdr[4] != 2 /* ELFCLASS64 */ || ehdr[6] != 1 /* EV_CURRENT */)
        return false;
    if (ehdr[5] != 1 && ehdr[5] != 2)
        return false;
    // Must be set before any multi-byte Field call, since every later field depends on it.
    elf.SetBigEndian(ehdr[5] == 2);

    const std::uint64_t shoff = elf.Field(ehdr + 40, 8);
    const std::uint64_t shentsize = elf.Field(ehdr + 58, 2);
    std::uint64_t shnum = elf.Field(ehdr + 60, 2);
    std::uint64_t shstrndx = elf.Field(ehdr + 62, 2);
    // An entry smaller than 64 bytes could not hold the fields read at offsets up to 44, and an
    // offset of 0 means there is no table.
    if (shoff == 0 || shentsize < SectionHeaderSize)
        return false;

    // Extended numbering: the real count and string table index sit in section 0.
    if (shnum == 0 || shstrndx == 0xFFFF) {
        SectionHeader first;
        if (!ReadSectionHeader(elf, shoff, shentsize, 0, first))
            return false;
        if (shnum == 0)
            shnum = first.size;
        if (shstrndx == 0xFFFF)
            shstrndx = first.link;
    }
    if (shnum == 0 || shnum > MaxSections || shstrndx >= shnum)
        return false;
    // Uses a division so that shnum * shentsize cannot overflow; every header read below then lies
    // inside the file.
    if (shoff > fileSize || shnum > (fileSize - shoff) / shentsize)
        return false; // the section header table does not fit in the file

    SectionHeader names;
    if (!ReadSectionHeader(elf, shoff, shentsize, shstrndx, names))
        return false;
    // A NOBITS section has no bytes in the file, so its offset and size cannot be read as
    // contents.
    if (names.type == SectionTypeNoBits || names.size > MaxSectionNames)
        return false;
    std::string nameTable;
    if (!elf.ReadBytes(names.offset, names.size, nameTable))
        return false;

    for (std::uint64_t i = 0; i < shnum; ++i) {
        SectionHeader section;
        if (!ReadSectionHeader(elf, shoff, shentsize, i, section))
            return false;
        // Names that point outside the table or lack a terminator are skipped rather than failing
        // the whole search.
        if (section.name >= nameTable.size())
            continue;
        const std::size_t end = nameTable.find('\0', section.name);
        if (end == std::string::npos)
            continue;
        if (std::string_view(nameTable).substr(section.name, end - section.name) !=
            VersionSectionName)
            continue;
        // The first section with the matching name decides: if it is unusable, later sections with
        // the same name are not tried.
        if (section.type == SectionTypeNoBits || section.size > MaxVersionBlock)
            return false;
        return elf.ReadBytes(section.offset, section.size, block);
    }
    return false;
}

} // namespace

TFileVersionInfo ReadVersionInfo(const std::string& path) {
    TFileVersionInfo info;
    try {
        TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid())
            return info;
        struct stat st {};
        // An empty or non-regular file is refused before any read is attempted.
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
            return info;
        std::string block;
        if (!ReadVersionSection(fd.get(), static_cast<std::uint64_t>(st.st_size), block))
            return info;

        // fields[k] and keys[k] must stay in the same order, because a key's index selects the
        // field it fills.
        std::string* const fields[] = {
            &info.ProductName, &info.ProductVersion, &info.OriginalFilename, &info.InternalName,
            &info.FileVersion, &info.LegalCopyright, &info.CompanyName,      &info.FileDescription,
        };
        static constexpr std::string_view keys[] = {
            "ProductName", "ProductVersion", "OriginalFilename", "InternalName",
            "FileVersion", "LegalCopyright", "CompanyName",      "FileDescription",
        };
        // Only the first value of each key is kept; repeated keys later in the block are ignored.
        bool seen[std::size(keys)] = {};

        // Pairs of zero-terminated texts, key then value; an empty key ends the block.
        std::string_view rest(block);
        for (;;) {
            const std::size_t keyEnd = rest.find('\0');
            // A block that ends without a terminator, or with a key that has no value, stops the
            // scan; the pairs read so far are kept.
            if (keyEnd == std::string_view::npos || keyEnd == 0)
                break;
            const std::string_view key = rest.substr(0, keyEnd);
            rest.remove_prefix(keyEnd + 1);
            const std::size_t valueEnd = rest.find('\0');
            if (valueEnd == std::string_view::npos)
                break;
            const std::string_view value = rest.substr(0, valueEnd);
            rest.remove_prefix(valueEnd + 1);
            for (std::size_t k = 0; k < std::size(keys); ++k) {
                if (!seen[k] && key == keys[k]) {
                    seen[k] = true;
                    *fields[k] = FirstChars(value, MaxValueChars);
                }
            }
        }
    } catch (...) {
        NoteSwallowed("ReadVersionInfo");
        // Any field filled before the failure is discarded, so the caller sees all fields empty.
        return TFileVersionInfo{}; // an unreadable block is as good as none
    }
    return info;
}

// Command line ------------------------------------------------------------------------------

namespace {

// One mutex guards both `set` and `params`, so a reader sees either the old list or the whole new
// one.
struct CommandLineStore {
    std::mutex lock;
    bool set = false;
    std::vector<std::string> params;
};

CommandLineStore& Store() {
    // A function-local static is built on first use, whatever the order in which the program's
    // other statics start up.
    static CommandLineStore store;
    return store;
}

std::vector<std::string> ReadProcCmdline() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in)
        return args;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    // A terminating NUL does not produce an empty last argument: "prog\0-x\0" yields "prog" and
    // "-x", and then "-x" alone remains.
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    if (!args.empty())
        args.erase(args.begin()); // the program name
    return args;
}

} // namespace

void SetCommandLine(int argc, char** argv) {
    std::vector<std::string> params;
    // argv[0], the program name, is skipped, and a null entry becomes "", so the indexes stay
    // aligned with argc.
    for (int i = 1; i < argc && argv != nullptr; ++i)
        params.emplace_back(argv[i] != nullptr ? argv[i] : "");
    CommandLineStore& store = Store();
    std::lock_guard guard(store.lock);
    store.params = std::move(params);
    store.set = true;
}

std::vector<std::string> CommandLineParams() {
    CommandLineStore& store = Store();
    {
        std::lock_guard guard(store.lock);
        // Answers a copy taken under the lock; when nothing has been set, /proc is read again on
        // every call and nothing is stored.
        if (store.set)
            return store.params;
    }
    return ReadProcCmdline();
}

bool FindCmdLineSwitch(std::string_view name) {
    if (name.empty())
        return false;
    for (const std::string& param : CommandLineParams()) {
        // A lone "-" or "/" is skipped; for example, "/test" and "-TEST" both match the name
        // "TEST".
        if (param.size() < 2 || (param[0] != '-' && param[0] != '/'))
            continue;
        if (SameAsciiNoCase(std::string_view(param).substr(1), name))
            return true;
    }
    return false;
}

std::string ExePath() {
    std::string buffer(4096, '\0');
    for (;;) {
        // readlink does not add a terminator, and a result that fills the whole buffer may have
        // been cut short, so only a shorter result is accepted.
        const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0)
            return {};
        if (static_cast<std::size_t>(got) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        }
        // The buffer doubles from 4096 bytes; once it reaches 1 MiB without fitting the link, the
        // path is given up.
        if (buffer.size() >= 1u << 20)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// Pseudo-random numbers ---------------------------------------------------------------

std::uint32_t& RandSeed() {
    // A function-local static, so the seed is 0 before the first call from anywhere.
    static std::uint32_t seed = 0;
    return seed;
}

int Random(int range) {
    std::uint32_t& seed = RandSeed();
    // The seed advances even when the range is invalid, so every call consumes one step of the
    // sequence.
    seed = seed * 134775813u + 1u;
    if (range <= 0)
        return 0;
    // The top 32 bits of the 64-bit product scale the seed into the range: from seed 0 the first
    // call sets the seed to 1, and Random(10) answers (1 * 10) >> 32 = 0.
    return static_cast<int>(
        (static_cast<std::uint64_t>(seed) * static_cast<std::uint32_t>(range)) >> 32);
}

} // namespace kiv
