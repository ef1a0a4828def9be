#include "zemRecovery.h"

#include "unAtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;
using kiv::EKivError;

namespace {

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

// Fields are "<name> <length>\n<value>\n", so any value survives.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ' ';
    out += std::to_string(value.size());
    out += '\n';
    out += value;
    out += '\n';
}

std::string_view ReadField(std::string_view& in, std::string_view name) {
    auto damaged = [] { return EKivError("the recovery file is damaged"); };
    if (!in.starts_with(name) || in.size() <= name.size() || in[name.size()] != ' ')
        throw damaged();
    in.remove_prefix(name.size() + 1);
    const std::size_t eol = in.find('\n');
    if (eol == std::string_view::npos || eol == 0 || eol > 12)
        throw damaged();
    std::size_t length = 0;
    for (char c : in.substr(0, eol)) {
        if (c < '0' || c > '9')
            throw damaged();
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    in.remove_prefix(eol + 1);
    if (in.size() < length + 1 || in[length] != '\n')
        throw damaged();
    const std::string_view value = in.substr(0, length);
    in.remove_prefix(length + 1);
    return value;
}

// The owner of a file name "<owner>-<key>.zemrec", or "".
std::string OwnerOf(const std::string& name) {
    if (!name.ends_with(TRecoveryStore::Suffix))
        return {};
    const std::string stem = name.substr(0, name.size() - std::strlen(TRecoveryStore::Suffix));
    const std::size_t dash = stem.rfind('-');
    return dash == std::string::npos || dash == 0 ? std::string() : stem.substr(0, dash);
}

std::string NewOwner() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

} // namespace

TRecoveryStore::TRecoveryStore(std::string folder)
    : folder_(std::move(folder)), owner_(NewOwner()) {
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
}

TRecoveryStore::~TRecoveryStore() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::string TRecoveryStore::FileOf(int key) const {
    return folder_ + owner_ + "-" + std::to_string(key) + Suffix;
}

void TRecoveryStore::Claim() {
    if (lockFd_ >= 0)
        return;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        throw EKivError("Cannot create the recovery folder \"" + folder_ + "\": " + ec.message());
    const std::string lock = folder_ + owner_ + ".lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EKivError("Cannot create \"" + lock + "\": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        throw EKivError("Cannot lock \"" + lock + "\": " + std::strerror(err));
    }
    lockFd_ = fd;
}

kiv::Status TRecoveryStore::Write(int key, const TRecoveryEntry& entry) {
    return kiv::SafeCall([&] {
        Claim();
        kiv::WriteFileAtomically(FileOf(key), Serialize(entry));
    });
}

void TRecoveryStore::Remove(int key) {
    std::error_code ec;
    fs::remove(FileOf(key), ec);
}

void TRecoveryStore::RemoveAll() {
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        if (OwnerOf(it->path().filename().string()) == owner_)
            fs::remove(it->path(), ec);
    if (lockFd_ >= 0) {
        fs::remove(folder_ + owner_ + ".lock", ec);
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

std::vector<std::pair<int, TRecoveryEntry>>
TRecoveryStore::TakeOver(int firstKey, std::vector<std::string>* skipped) {
    std::vector<std::pair<int, TRecoveryEntry>> taken;
    std::error_code ec;
    if (!fs::is_directory(folder_, ec))
        return taken;
    Claim();
    // Sorted, so that the tabs come back in the order they were written.
    std::map<std::string, std::vector<fs::path>> byOwner;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string owner = OwnerOf(it->path().filename().string());
        if (!owner.empty() && owner != owner_)
            byOwner[owner].push_back(it->path());
    }
    int key = firstKey;
    for (auto& [owner, files] : byOwner) {
        const std::string lock = folder_ + owner + ".lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        // A lock still held means the owner still runs.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            try {
                std::ifstream in(file, std::ios::binary);
                const std::string bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
                TRecoveryEntry entry = Parse(bytes);
                Write(key, entry).Check();
                fs::remove(file, ec);
                taken.emplace_back(key++, std::move(entry));
            } catch (const std::exception&) {
                if (skipped)
                    skipped->push_back(file.string());
            }
        }
        if (fd >= 0) {
            fs::remove(lock, ec);
            ::close(fd);
        }
    }
    return taken;
}

std::string TRecoveryStore::Serialize(const TRecoveryEntry& entry) {
    std::string out(Magic);
    AppendField(out, "Path", entry.Path);
    AppendField(out, "Name", entry.Name);
    AppendField(out, "Encoding", EncodingName(entry.Format.Encoding));
    AppendField(out, "LineEnd", LineEndName(entry.Format.LineEnd));
    AppendField(out, "Text", entry.Text);
    return out;
}

TRecoveryEntry TRecoveryStore::Parse(std::string_view in) {
    if (!in.starts_with(Magic))
        throw EKivError("not a recovery file");
    in.remove_prefix(Magic.size());
    TRecoveryEntry entry;
    entry.Path = ReadField(in, "Path");
    entry.Name = ReadField(in, "Name");
    const std::string_view encoding = ReadField(in, "Encoding");
    entry.Format.Encoding = encoding == "windows-1251" ? TProgramEncoding::Windows1251
                            : encoding == "utf-8-bom"  ? TProgramEncoding::Utf8Bom
                                                       : TProgramEncoding::Utf8;
    const std::string_view lineEnd = ReadField(in, "LineEnd");
    entry.Format.LineEnd = lineEnd == "crlf" ? TLineEnd::CrLf
                           : lineEnd == "cr" ? TLineEnd::Cr
                                             : TLineEnd::Lf;
    entry.Text = ReadField(in, "Text");
    return entry;
}
