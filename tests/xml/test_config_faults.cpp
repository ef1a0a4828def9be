// Configuration files under the faults users meet: code pages that libxml2
// writes wrongly, read-only files and folders, a full disk, files that cannot
// be used (kept under names of their own), links to other programs' files and
// saves cut short by a kill. Nothing kept may be lost, and what happened is said.

#include "unXml3.h"
#include "unXmlDocument.h"

#include "ChildProcess.h"
#include "MessageRecorder.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// While set, every fsync of this binary records the path its descriptor has
// at that moment: a temporary file synced before its rename still has the
// temporary name.
std::vector<std::string>* SyncedPaths = nullptr;
} // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    if (SyncedPaths) {
        char path[PATH_MAX];
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
        if (n > 0)
            SyncedPaths->emplace_back(path, static_cast<std::size_t>(n));
    }
    return real(fd);
}

using kiv::EKivError;
using kiv::Ptr;
using zemtest::ReadFile;
using zemtest::RunInChild;
using zemtest::TTempFolder;
using zemtest::WriteFile;

namespace {

constexpr int General = 4; // category code of mcGeneral
constexpr int Warning = 2; // type code of mtWarning

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Opens the file, changes one value and saves; answers the error text, "" when saved.
std::string ChangeAndSave(const std::string& file, const std::string& value) {
    TKivXmlDocument opener(file, "Config");
    opener.Open();
    const Ptr<IXMLNode> form =
        TKivXmlNode::FindOrAddChild(opener.Document->DocumentElement(), "FormMain");
    if (!TKivXmlNode::WriteString(form, "Caption", value))
        return "the value was not written";
    try {
        opener.Document->SaveToFile(file);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string Caption(const std::string& file) {
    TKivXmlDocument opener(file, "Config");
    opener.Open();
    return TKivXmlNode::ReadStringDef(opener.Document->DocumentElement()->FindElement("FormMain"),
                                      "Caption", "<none>");
}

const std::string Saved = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                          "<Config><FormMain><Caption>old</Caption></FormMain></Config>\n";

} // namespace

// A character the file's code page lacks is written as a reference, whatever
// name the declaration gives the code page; a name libxml2 writes wrongly
// becomes "Windows-1251".
TEST(ConfigFaults, SaveWritesOnlyWhatReadsBack) {
    struct Row {
        const char* declared;
        const char* written;
    };
    const Row rows[] = {
        {"WINDOWS1251", "Windows-1251"},
        {"Windows1250", "Windows-1251"},
        {"windows1251", "Windows-1251"},
        {"Windows-1251", "Windows-1251"},
        {"CP1251", "CP1251"},
        {"UTF-8", "UTF-8"},
        {"ISO-8859-1", "ISO-8859-1"},
    };
    const std::string note = "ü Zürich Ж 日本 <&>";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.declared);
        TTempFolder dir;
        const std::string file = dir / "enc.config";
        WriteFile(file, std::string("<?xml version=\"1.0\" encoding=\"") + row.declared +
                            "\"?>\n<Config><Note>&#252;</Note><A x=\"&#252;\"/></Config>\n");
        {
            TKivXmlDocument opener(file, "Config");
            opener.Open();
            const Ptr<IXMLNode> root = opener.Document->DocumentElement();
            ASSERT_EQ(TKivXmlNode::ReadStringDef(root, "Note", ""), "ü");
            ASSERT_TRUE(TKivXmlNode::WriteString(root, "Other", note));
            opener.Document->SaveToFile(file);
        }
        const std::string bytes = ReadFile(file);
        EXPECT_NE(bytes.find(std::string("encoding=\"") + row.written + "\""), std::string::npos)
            << bytes;
        auto recorder = kiv::Make<zemtest::TRecordingLog>();
        TKivXmlDocument opener(file, "Config", recorder->Sink());
        opener.Open();
        EXPECT_TRUE(recorder->Messages.empty()) << "the saved file must load";
        const Ptr<IXMLNode> root = opener.Document->DocumentElement();
        EXPECT_EQ(TKivXmlNode::ReadStringDef(root, "Note", ""), "ü");
        EXPECT_EQ(TKivXmlNode::ReadStringDef(root, "Other", ""), note);
        const Ptr<IXMLNode> a = root->FindElement("A");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Attribute("x"), "ü");
    }
}

// The rename is all a reader sees; without a sync before it a power cut can
// leave an empty configuration.
TEST(ConfigFaults, SaveSyncsTheTemporaryFileBeforeTheRename) {
    TTempFolder dir;
    const std::string file = fs::canonical(dir.Path()).string() + "/Zem_Developer.config";
    WriteFile(file, Saved);
    std::vector<std::string> synced;
    SyncedPaths = &synced;
    const std::string error = ChangeAndSave(file, "new");
    SyncedPaths = nullptr;
    ASSERT_EQ(error, "");
    EXPECT_EQ(Caption(file), "new");
    const bool tempSynced = std::any_of(synced.begin(), synced.end(), [&](const std::string& p) {
        return p.rfind(file + ".tmp-", 0) == 0;
    });
    std::string seen;
    for (const std::string& p : synced)
        seen += p + "\n";
    EXPECT_TRUE(tempSynced) << "synced:\n" << seen;
}

// Permissions as an ordinary user sees them: saving in place where only the
// file is writable, and never replacing a file its owner made read-only.
TEST(ConfigFaults, SaveFollowsThePermissionsOfFileAndFolder) {
    struct Row {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        bool saves;
    };
    const Row rows[] = {
        {"writable folder and file", 0755, 0644, true},
        {"read-only folder, writable file: saved in place", 0555, 0644, true},
        {"read-only file in a writable folder", 0755, 0444, false},
        {"read-only folder and file", 0555, 0444, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTempFolder temp;
        ::chmod(temp.Path().c_str(), 0755);
        const std::string folder = temp / "Configs";
        const std::string file = folder + "/Zem_Developer.config";
        WriteFile(file, Saved);
        zemtest::GiveToNobody(folder);
        zemtest::GiveToNobody(file);
        ::chmod(file.c_str(), row.fileMode);
        ::chmod(folder.c_str(), row.folderMode);
        const ino_t before = Inode(file);

        const std::string error = RunInChild([&] {
            if (!zemtest::DropToNobody())
                return zemtest::SkipReport("cannot drop to the user nobody");
            return ChangeAndSave(file, "new");
        });
        if (zemtest::IsSkipReport(error))
            GTEST_SKIP() << error;
        ::chmod(folder.c_str(), 0755);
        if (row.saves) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(Caption(file), "new");
            if (row.folderMode == 0555) {
                EXPECT_EQ(Inode(file), before) << "saved in place, the file is the same";
            }
        } else {
            EXPECT_EQ(error, "Cannot write \"" + file + "\": Permission denied");
            EXPECT_EQ(ReadFile(file), Saved);
            EXPECT_EQ(Inode(file), before) << "a read-only file is never replaced";
        }
        EXPECT_EQ(fs::directory_iterator(folder)->path(), file) << "nothing left beside it";
    }
}

// A full disk: the save fails, saying so, and the file keeps its old contents,
// both when it is replaced whole and when it is rewritten in place.
TEST(ConfigFaults, FullDiskKeepsTheOldFile) {
    struct Row {
        const char* name;
        bool inPlace;
    };
    for (const Row row : {Row{"replaced whole", false}, Row{"rewritten in place", true}}) {
        SCOPED_TRACE(row.name);
        TTempFolder temp;
        ::chmod(temp.Path().c_str(), 0755);
        const std::string disk = temp / "disk";
        fs::create_directory(disk);
        const std::string result = RunInChild([&]() -> std::string {
            if (!zemtest::MountSmallDisk(disk, 64 * 1024))
                return zemtest::SkipReport("no small file system can be mounted here");
            const std::string folder = disk + "/Configs";
            const std::string file = folder + "/Zem_Developer.config";
            WriteFile(file, Saved);
            zemtest::FillDisk(disk);
            if (row.inPlace) {
                zemtest::GiveToNobody(folder);
                zemtest::GiveToNobody(file);
                ::chmod(folder.c_str(), 0555);
                if (!zemtest::DropToNobody())
                    return zemtest::SkipReport("cannot drop to the user nobody");
            }
            // Larger than the free space, and than the old file.
            const std::string error = ChangeAndSave(file, std::string(200000, 'x'));
            if (error != "Cannot write \"" + file + "\": No space left on device")
                return "the save answered: " + error;
            if (ReadFile(file) != Saved)
                return "the old contents are gone: " + ReadFile(file).substr(0, 200);
            return "";
        });
        if (zemtest::IsSkipReport(result))
            GTEST_SKIP() << result;
        EXPECT_EQ(result, "");
    }
}

// Every file that cannot be used is kept under a name of its own, the newest
// with the highest number; beyond the bound the oldest go.
TEST(ConfigFaults, UnusableFilesAreKeptUnderTheirOwnNames) {
    TTempFolder dir;
    const std::string file = dir / "Zem_Developer.config";
    const std::size_t total = TKivXmlDocument::MaxBadCopies + 2;
    for (std::size_t i = 0; i < total; ++i) {
        const std::string broken = "<Config>broken " + std::to_string(i);
        WriteFile(file, broken);
        auto recorder = kiv::Make<zemtest::TRecordingLog>();
        TKivXmlDocument opener(file, "Config", recorder->Sink());
        opener.Open();
        const std::string kept = file + ".bad" + (i == 0 ? "" : "." + std::to_string(i));
        EXPECT_EQ(opener.KeptAs, kept);
        EXPECT_EQ(ReadFile(kept), broken);
        // The second line says why and where, right after the designed error line.
        ASSERT_GE(recorder->Messages.size(), 2u);
        const zemtest::TDeliveredMessage& said = recorder->Messages[1];
        EXPECT_EQ(said.category, General);
        EXPECT_EQ(said.type, Warning);
        EXPECT_EQ(said.text, opener.Problem);
        EXPECT_EQ(said.text.rfind("\"" + file + "\": ", 0), 0u) << said.text;
        EXPECT_NE(said.text.find("; the file is kept as \"" + kept + "\""), std::string::npos);
    }
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        if (entry.path().filename() != "Zem_Developer.config")
            copies.push_back(ReadFile(entry.path().string()));
    std::sort(copies.begin(), copies.end());
    std::vector<std::string> newest;
    for (std::size_t i = total - TKivXmlDocument::MaxBadCopies; i < total; ++i)
        newest.push_back("<Config>broken " + std::to_string(i));
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(copies, newest);
}

// A link to another program's file: the file is never written, the link is
// kept aside and a configuration of our own takes its place. A link to a real
// configuration is used and saved through.
TEST(ConfigFaults, LinkedFileIsWrittenOnlyWhenItIsAConfiguration) {
    struct Row {
        const char* name;
        std::string target;
        bool used;
    };
    const Row rows[] = {
        {"another program's XML",
         "<?xml version=\"1.0\"?>\n<Settings><Theme>dark</Theme></Settings>\n", false},
        {"not XML at all", "[section]\nkey=value\n", false},
        {"a configuration", Saved, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTempFolder dir;
        const std::string foreign = dir / "elsewhere/settings.xml";
        const std::string file = dir / "Configs/Zem_Developer.config";
        WriteFile(foreign, row.target);
        fs::create_directories(dir / "Configs");
        fs::create_symlink(foreign, file);

        EXPECT_EQ(ChangeAndSave(file, "mine"), "");
        EXPECT_EQ(Caption(file), "mine");
        if (row.used) {
            EXPECT_TRUE(fs::is_symlink(file));
            EXPECT_NE(ReadFile(foreign).find("<Caption>mine</Caption>"), std::string::npos);
        } else {
            EXPECT_EQ(ReadFile(foreign), row.target) << "the other program's file is untouched";
            EXPECT_FALSE(fs::is_symlink(file));
            EXPECT_TRUE(fs::is_symlink(file + ".bad")) << "the link itself is kept";
        }
    }
}

// When a process started, as its temporaries' names carry it.
static std::string StartOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int n = 3; n <= 22; ++n)
        fields >> field;
    return field;
}

// Temporary files of saves cut short by a kill are removed at the next open,
// also when a later process was given their writer's id; those of a process
// still running are left alone.
TEST(ConfigFaults, TemporaryFilesOfKilledSavesAreRemoved) {
    TTempFolder dir;
    const std::string file = dir / "Zem_Developer.config";
    WriteFile(file, Saved);
    const std::string big = "<Config>" + std::string(4 << 20, ' ') + "</Config>";

    // Kill a process that saves without pause as soon as a save has begun its
    // temporary file, until one is caught half-way.
    const auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                found.push_back(entry.path().string());
        return found;
    };
    std::vector<std::string> left;
    for (int attempt = 0; attempt < 20 && left.empty(); ++attempt) {
        const pid_t saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            kiv::Ptr<IXMLDocument> document = NewXMLDocument();
            document->LoadFromXml(big);
            for (;;)
                document->SaveToFile(file);
        }
        for (int look = 0; look < 20000 && temporaries().empty(); ++look)
            ::usleep(100);
        ::kill(saver, SIGKILL);
        ::waitpid(saver, nullptr, 0);
        left = temporaries();
    }
    ASSERT_FALSE(left.empty()) << "no kill caught a save half-way";
    // The file itself is whole: the old one or a new one, never a cut one.
    {
        kiv::Ptr<IXMLDocument> document = NewXMLDocument();
        EXPECT_NO_THROW(document->LoadFromFile(file));
    }

    // Saves of this very process and of a running process stay, in both forms
    // of the name; one whose id this process was given later goes.
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    const std::string ours = file + ".tmp-" + self + "-7";
    const std::string oursNow = file + ".tmp-" + self + "-" + StartOf(::getpid()) + "-7";
    const std::string running = file + ".tmp-" + parent + "-1";
    const std::string runningNow = file + ".tmp-" + parent + "-" + StartOf(::getppid()) + "-1";
    const std::string unrelated = file + ".tmp-notes";
    for (const std::string& keep : {ours, oursNow, running, runningNow, unrelated})
        WriteFile(keep, "x");
    const std::string earlier = std::to_string(std::stoull(StartOf(::getpid())) - 1);
    const std::string reused = file + ".tmp-" + self + "-" + earlier + "-2";
    const std::string reusedParent = file + ".tmp-" + parent + "-" +
                                     std::to_string(std::stoull(StartOf(::getppid())) + 1) + "-2";
    for (const std::string& gone : {reused, reusedParent}) {
        WriteFile(gone, "x");
        left.push_back(gone);
    }

    auto recorder = kiv::Make<zemtest::TRecordingLog>();
    TKivXmlDocument opener(file, "Config", recorder->Sink());
    opener.Open();
    std::vector<std::string> said;
    for (const std::string& temp : left) {
        EXPECT_FALSE(fs::exists(temp)) << temp;
        said.push_back("Removed \"" + temp + "\", left by an unfinished save");
    }
    std::vector<std::string> texts = recorder->Texts();
    std::sort(texts.begin(), texts.end());
    std::sort(said.begin(), said.end());
    EXPECT_EQ(texts, said);
    for (const std::string& keep : {ours, oursNow, running, runningNow, unrelated})
        EXPECT_TRUE(fs::exists(keep)) << keep;
}
