/*
 * Makes a unique folder with mkdtemp and tears it down in the destructor, read-only parts
 * included. operator/ builds paths inside it for ReadFile and WriteFile, which handle whole files
 * in binary mode.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zemtest {

TTempFolder::TTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zem-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the buffer then holds the created name that path_
    // keeps.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    path_ = pattern;
}

TTempFolder::~TTempFolder() {
    // An ordinary user cannot empty a folder a test made read-only: open every
    // folder to its owner on the way down first. Nothing may raise here.
    std::error_code ignored;
    // The top folder is opened first, or the walk could not list it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    std::error_code walk;
    // The loop stops at the first error the walk reports; remove_all below still tries whatever it
    // can.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, walk);
         !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
        // Opened before the walk descends into it.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::string TTempFolder::operator/(std::string_view name) const {
    std::string path = path_;
    path += '/';
    path += name;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file leaves the stream failed, and the iterators then yield nothing.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
    const fs::path folder = fs::path(path).parent_path();
    std::error_code error;
    // An error here is not reported by itself; the open below then fails and the stream check
    // reports it.
    if (!folder.empty())
        fs::create_directories(folder, error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed final flush show in the stream state.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write the test file " + path);
}

} // namespace zemtest
