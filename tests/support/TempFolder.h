#pragma once

// A temporary folder of a test's own, and whole-file reads and writes.
//
//   zemtest::TTempFolder temp;                 // a fresh, empty, private folder
//   zemtest::WriteFile(temp / "a.log", bytes);  // paths inside it by name
//   EXPECT_EQ(zemtest::ReadFile(temp / "a.log"), bytes);
//
// The folder and everything in it are removed when the object goes, even the
// parts a test made read-only.

#include <string>
#include <string_view>

namespace zemtest {

class TTempFolder {
public:
    // Creates a unique folder "zem-test-XXXXXX" under the system's temporary
    // folder ($TMPDIR or /tmp); raises std::runtime_error when it cannot.
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    // The folder, without a trailing slash.
    const std::string& Path() const { return path_; }
    // A path inside the folder: the folder, "/", then name (which may hold more folders).
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

// The bytes of a file; empty when it is missing or cannot be read, so that a
// test polling for a file that is not there yet simply sees nothing.
std::string ReadFile(const std::string& path);

// Replaces a file with the bytes, creating its missing folders; raises
// std::runtime_error when it cannot, so a test never runs on a half-made fixture.
void WriteFile(const std::string& path, std::string_view bytes);

} // namespace zemtest
