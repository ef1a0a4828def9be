/*
 * Checks ReadVersionInfo, which reads version strings from the .zem_version section of an ELF file
 * as zero-terminated key and value pairs. It gives an all-empty TFileVersionInfo whenever the file
 * is missing, is not ELF, is cut short or has header fields pointing outside it. TempFile writes
 * test data into a folder of its own. SyntheticElf builds small ELF64 files in either byte order,
 * so single header fields can be patched. Pairs builds the key and value block. The tests read the
 * test program itself, truncated copies of it, synthetic files with full, partial, over-long and
 * unterminated blocks, and a list of patched headers.
 */
#include "unKivGlobals.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace kiv;
using zemtest::ReadFile;
namespace fs = std::filesystem;

namespace {

// The path of this test program in the build folder; the first test reads the version block built
// into it.
const std::string TestExe = std::string(ZEM_BINARY_DIR) + "/bin/test_framework";

// A file in a folder of its own, removed at the end.
class TempFile {
public:
    // path_ is built from folder_, which works because folder_ is declared first and so is
    // constructed first.
    TempFile(const std::string& name, const std::string& data) : path_(folder_ / name) {
        zemtest::WriteFile(path_, data);
    }
    const std::string& path() const { return path_; }

private:
    zemtest::TTempFolder folder_;
    std::string path_;
};

// A minimal ELF64 file: section 0 (null), .shstrtab, then the given sections.
struct SyntheticElf {
    struct Section {
        std::string name;
        std::string data;
        std::uint32_t type = 1; // SHT_PROGBITS
    };
    std::vector<Section> sections;
    bool bigEndian = false;
    // 2 is the ELF class for 64-bit files; HostileHeadersNeverCrash patches this byte to 1.
    std::uint8_t elfClass = 2;

    // Writes the low width bytes of value at at, most significant first when bigEndian; e.g.
    // 0x0102 with width 2 becomes 02 01 little-endian and 01 02 big-endian. out must already be
    // long enough, since operator[] is not checked.
    void Put(std::string& out, std::size_t at, std::uint64_t value, int width) const {
        for (int i = 0; i < width; ++i) {
            const int shift = bigEndian ? (width - 1 - i) * 8 : i * 8;
            out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
        }
    }

    // Builds the file; `shoffOut`, `shstrndx` etc. can be patched afterwards by the tests.
    std::string Build(std::size_t* shoffOut = nullptr) const {
        // The name table starts with a zero, so offset 0 names section 0. With sections .text and
        // .zem_version the table is "\0.shstrtab\0.text\0.zem_version\0", giving name offsets 1,
        // 11 and 17.
        std::string names(1, '\0');
        std::vector<std::uint32_t> nameOffsets;
        nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
        names += ".shstrtab";
        names += '\0';
        for (const auto& s : sections) {
            nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
            names += s.name;
            names += '\0';
        }
        // Room for the 64-byte ELF64 header, which is filled in once the offsets are known;
        // section data follows it directly.
        std::string file(64, '\0');
        std::vector<std::pair<std::uint64_t, std::uint64_t>> places; // offset, size
        places.emplace_back(file.size(), names.size());
        file += names;
        for (const auto& s : sections) {
            places.emplace_back(file.size(), s.data.size());
            file += s.data;
        }
        // Pads to a multiple of 8 so the section header table starts 8-aligned.
        while (file.size() % 8 != 0)
            file += '\0';
        const std::size_t shoff = file.size();
        // The given sections plus the null section and .shstrtab; e.g. two sections give 4 headers
        // of 64 bytes each.
        const std::size_t count = sections.size() + 2;
        file.append(count * 64, '\0');

        // Identification bytes: the magic, the class, the data encoding (1 little-endian, 2
        // big-endian) and version 1.
        file[0] = 0x7F;
        file[1] = 'E';
        file[2] = 'L';
        file[3] = 'F';
        file[4] = static_cast<char>(elfClass);
        file[5] = bigEndian ? 2 : 1;
        file[6] = 1;
        Put(file, 16, 2, 2);     // ET_EXEC
        Put(file, 18, 62, 2);    // x86-64
        Put(file, 20, 1, 4);     // version
        Put(file, 40, shoff, 8); // e_shoff
        Put(file, 52, 64, 2);    // e_ehsize
        Put(file, 58, 64, 2);    // e_shentsize
        Put(file, 60, count, 2); // e_shnum
        // Index 1 is .shstrtab, the section holding the names.
        Put(file, 62, 1, 2);     // e_shstrndx
        // Header 0 stays all zero as the null section. Header 1 describes .shstrtab with type 3
        // (string table), and header i from 2 on describes sections[i - 2]. The name, type, offset
        // and size sit at bytes 0, 4, 24 and 32 of each 64-byte entry.
        for (std::size_t i = 1; i < count; ++i) {
            const std::size_t at = shoff + i * 64;
            Put(file, at + 0, nameOffsets[i - 1], 4);
            Put(file, at + 4, i == 1 ? 3 : sections[i - 2].type, 4);
            Put(file, at + 24, places[i - 1].first, 8);
            Put(file, at + 32, places[i - 1].second, 8);
        }
        if (shoffOut)
            *shoffOut = shoff;
        return file;
    }
};

// Each key and each value ends in a zero and one more zero ends the block; e.g. {{"a", "b"}} gives
// "a\0b\0\0".
std::string Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string block;
    for (const auto& [k, v] : pairs) {
        block += k;
        block += '\0';
        block += v;
        block += '\0';
    }
    block += '\0';
    return block;
}

// Comments has no field in the record; SyntheticFileWithAllKeys expects it to be skipped.
std::string FullBlock() {
    return Pairs({{"ProductName", "Product"},
                  {"ProductVersion", "1.2.3.4"},
                  {"OriginalFilename", "prog"},
                  {"InternalName", "Internal"},
                  {"FileVersion", "5.6.7.8"},
                  {"LegalCopyright", "(c) nobody"},
                  {"CompanyName", "Company"},
                  {"FileDescription", "Описание"},
                  {"Comments", "ignored"}});
}

// The all-empty record that every failing read is compared with.
const TFileVersionInfo Empty{};

} // namespace

TEST(VersionInfo, ReadsTheBlockOfThisTestProgram) {
    ASSERT_TRUE(fs::exists(TestExe)) << TestExe;
    const TFileVersionInfo info = ReadVersionInfo(TestExe);
    EXPECT_EQ(info.ProductName, "Zem Developer");
    EXPECT_EQ(info.ProductVersion, "0.1.6.0");
    EXPECT_EQ(info.OriginalFilename, "test_framework");
    EXPECT_EQ(info.InternalName, "Zem_Developer");
    EXPECT_EQ(info.FileVersion, "0.0.1.2");
    EXPECT_EQ(info.LegalCopyright, "");
    EXPECT_EQ(info.CompanyName, "");
    EXPECT_EQ(info.FileDescription, "Zem Developer framework tests");
    // Reading through ExePath must give the same record as reading the program's path directly.
    EXPECT_EQ(ReadVersionInfo(ExePath()), info);
}

TEST(VersionInfo, NonexistentPathGivesAnEmptyRecord) {
    EXPECT_EQ(ReadVersionInfo("/nonexistent/zem/file"), Empty);
    EXPECT_EQ(ReadVersionInfo(""), Empty);
    // A path that names a folder also gives the empty record.
    EXPECT_EQ(ReadVersionInfo(::testing::TempDir()), Empty); // a folder
}

TEST(VersionInfo, NonElfFileGivesAnEmptyRecord) {
    // Holds a key and value pair but no ELF header, so it must not be read.
    TempFile text("text", "ProductName\0Zem Developer\0 this is not an ELF file\n");
    EXPECT_EQ(ReadVersionInfo(text.path()), Empty);
    TempFile empty("empty", "");
    EXPECT_EQ(ReadVersionInfo(empty.path()), Empty);
    // The four magic bytes alone are too short for a header.
    TempFile magic("magic", "\x7F"
                            "ELF");
    EXPECT_EQ(ReadVersionInfo(magic.path()), Empty);
}

TEST(VersionInfo, TruncatedCopiesOfTheExecutableGiveAnEmptyRecord) {
    const std::string exe = ReadFile(TestExe);
    ASSERT_GT(exe.size(), 4096u);
    // The cuts fall inside the identification bytes (1, 16), just before and at the end of the
    // 64-byte header (63, 64), and further in. Every copy, even the one a single byte short, must
    // give the empty record.
    for (std::size_t size : {std::size_t{1}, std::size_t{16}, std::size_t{63}, std::size_t{64},
                             std::size_t{1000}, exe.size() / 2, exe.size() - 64, exe.size() - 1}) {
        TempFile cut("cut", exe.substr(0, size));
        EXPECT_EQ(ReadVersionInfo(cut.path()), Empty) << "size " << size;
    }
    // The uncut copy still reads, so the failures above come from the cuts, not from copying the
    // file.
    TempFile whole("whole", exe);
    EXPECT_EQ(ReadVersionInfo(whole.path()).ProductName, "Zem Developer");
}

TEST(VersionInfo, SyntheticFileWithAllKeys) {
    SyntheticElf elf;
    elf.sections = {{".text", std::string(100, '\x90')}, {".zem_version", FullBlock()}};
    TempFile file("full", elf.Build());
    const TFileVersionInfo info = ReadVersionInfo(file.path());
    // The aggregate fields are in the order ProductName, ProductVersion, OriginalFilename,
    // InternalName, FileVersion, LegalCopyright, CompanyName, FileDescription.
    EXPECT_EQ(info, (TFileVersionInfo{"Product", "1.2.3.4", "prog", "Internal", "5.6.7.8",
                                      "(c) nobody", "Company", "Описание"}));
    // The same sections stored big-endian must give the same record.
    elf.bigEndian = true;
    TempFile big("big", elf.Build());
    EXPECT_EQ(ReadVersionInfo(big.path()), info);
}

TEST(VersionInfo, MissingKeyLeavesItsFieldEmpty) {
    SyntheticElf elf;
    elf.sections = {{".zem_version", Pairs({{"ProductName", "P"},
                                            {"ProductVersion", "1"},
                                            {"OriginalFilename", "o"},
                                            {"InternalName", "i"},
                                            {"FileVersion", "2"},
                                            {"CompanyName", "c"},
                                            {"FileDescription", "d"}})}};
    TempFile file("nolegal", elf.Build());
    // LegalCopyright, the sixth field, was not in the block and stays empty.
    EXPECT_EQ(ReadVersionInfo(file.path()),
              (TFileVersionInfo{"P", "1", "o", "i", "2", "", "c", "d"}));
}

TEST(VersionInfo, LongValuesAreCutTo255Characters) {
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "ж";
    SyntheticElf elf;
    elf.sections = {{".zem_version", Pairs({{"ProductName", std::string(300, 'x')},
                                            {"FileDescription", cyrillic}})}};
    TempFile file("long", elf.Build());
    const TFileVersionInfo info = ReadVersionInfo(file.path());
    EXPECT_EQ(info.ProductName, std::string(255, 'x'));
    // The limit counts characters, not bytes: ж takes two UTF-8 bytes, so 255 of them are 510
    // bytes and no character is split.
    EXPECT_EQ(info.FileDescription, cyrillic.substr(0, 255 * 2));
}

TEST(VersionInfo, FileWithoutTheSectionGivesAnEmptyRecord) {
    SyntheticElf elf;
    // A pair placed in .text and a section whose name has one character more are both ignored, so
    // only a section named exactly .zem_version is read.
    elf.sections = {{".text", "ProductName\0Fake\0"}, {".zem_versionx", FullBlock()}};
    TempFile file("nosection", elf.Build());
    EXPECT_EQ(ReadVersionInfo(file.path()), Empty);
    // A system program without the section, checked only where it exists.
    if (fs::exists("/bin/true")) {
        EXPECT_EQ(ReadVersionInfo("/bin/true"), Empty);
    }
}

TEST(VersionInfo, HostileHeadersNeverCrash) {
    SyntheticElf elf;
    elf.sections = {{".zem_version", FullBlock()}};
    std::size_t shoff = 0;
    const std::string good = elf.Build(&shoff);
    // The unpatched file reads correctly, so each empty result below comes from its one patch
    // alone.
    ASSERT_EQ(ReadVersionInfo(TempFile("good", good).path()).ProductName, "Product");

    // Copies the good file and overwrites one field in elf's byte order, little-endian here.
    auto patched = [&](std::size_t at, std::uint64_t value, int width) {
        std::string bad = good;
        elf.Put(bad, at, value, width);
        return bad;
    };
    // Header 2 belongs to .zem_version, the only given section; header 1 at shoff + 64 belongs to
    // .shstrtab.
    const std::size_t versionHeader = shoff + 2 * 64;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"class32", patched(4, 1, 1)},
        {"byteorder", patched(5, 7, 1)},
        {"shoff huge", patched(40, ~std::uint64_t{0} - 8, 8)},
        {"shoff past end", patched(40, good.size(), 8)},
        {"shnum huge", patched(60, 0xFFFE, 2)},
        {"shnum zero", patched(60, 0, 2)},
        {"shentsize small", patched(58, 16, 2)},
        {"shentsize huge", patched(58, 0xFFFF, 2)},
        {"shstrndx out", patched(62, 9, 2)},
        {"shstrndx xindex", patched(62, 0xFFFF, 2)},
        {"names offset huge", patched(shoff + 64 + 24, ~std::uint64_t{0}, 8)},
        {"names size huge", patched(shoff + 64 + 32, ~std::uint64_t{0} - 100, 8)},
        {"name index past table", patched(versionHeader + 0, 0xFFFFFFF0u, 4)},
        {"block offset huge", patched(versionHeader + 24, ~std::uint64_t{0} - 3, 8)},
        {"block size huge", patched(versionHeader + 32, std::uint64_t{1} << 40, 8)},
        {"block nobits", patched(versionHeader + 4, 8, 4)},
    };
    // Each patched file must give the empty record rather than partial data.
    for (const auto& [name, data] : cases) {
        TempFile file("hostile", data);
        const TFileVersionInfo info = ReadVersionInfo(file.path());
        EXPECT_EQ(info, Empty) << name;
    }
}

TEST(VersionInfo, UnterminatedBlockKeepsWhatIsComplete) {
    std::string block = Pairs({{"ProductName", "P"}, {"InternalName", "I"}});
    // Removes the zero that ends the block.
    block.pop_back(); // no end mark
    // 15 bytes are "FileVersion\0" (12) and "9.9" (3), so the value has no closing zero; the
    // length has to be passed because the literal contains a zero.
    block += std::string("FileVersion\0"
                         "9.9",
                         15); // a pair without its last zero
    SyntheticElf elf;
    elf.sections = {{".zem_version", block}};
    TempFile file("unterminated", elf.Build());
    const TFileVersionInfo info = ReadVersionInfo(file.path());
    EXPECT_EQ(info.ProductName, "P");
    EXPECT_EQ(info.InternalName, "I");
    // Only complete pairs count, so the cut-off FileVersion stays empty.
    EXPECT_EQ(info.FileVersion, "");
}
