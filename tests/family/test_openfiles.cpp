// The files the live workbench windows have open: each window sees the
// others' files but not its own, and a gone window (its lock free) counts for
// nothing, whatever its process id.

#include "TempFolder.h"
#include "zemOpenFiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OpenFiles, TwoWindowsSeeEachOthersFilesButNotTheirOwn) {
    zemtest::TTempFolder temp;
    const std::string folder = temp / "OpenFiles";
    const std::string a = temp / "a.zem";
    const std::string b = temp / "odd\nname.zem"; // a path may hold a line break
    zemtest::WriteFile(a, "<a/>");
    zemtest::WriteFile(b, "<b/>");
    fs::create_directory_symlink(temp.Path(), temp / "link");
    fs::create_directory(temp / "sub");

    TOpenFiles first(folder);
    TOpenFiles second(folder);
    ASSERT_TRUE(first.Set({a}).ok());
    ASSERT_TRUE(second.Set({b}).ok());
    EXPECT_FALSE(first.OpenElsewhere(a));
    EXPECT_TRUE(first.OpenElsewhere(b));
    EXPECT_TRUE(second.OpenElsewhere(a));
    // Other names of the same file.
    EXPECT_TRUE(second.OpenElsewhere(temp / "link/a.zem"));
    EXPECT_TRUE(second.OpenElsewhere(temp / "sub/../a.zem"));
    EXPECT_FALSE(second.OpenElsewhere(a + ".bak"));

    // A closed tab, then a closed window.
    ASSERT_TRUE(first.Set({}).ok());
    EXPECT_FALSE(second.OpenElsewhere(a));
    ASSERT_TRUE(first.Set({a}).ok());
    const std::string list = first.ListFile();
    EXPECT_TRUE(fs::exists(list));
    first.Clear();
    // Its own lock goes too, not left for the next look to clean up.
    EXPECT_EQ(Names(folder).size(), 2u);
    EXPECT_FALSE(second.OpenElsewhere(a));
    EXPECT_FALSE(fs::exists(list));
    EXPECT_EQ(Names(folder).size(), 2u); // the second's list and lock
}

TEST(OpenFiles, AGoneWindowIsIgnoredAndItsListRemoved) {
    zemtest::TTempFolder temp;
    const std::string folder = temp / "OpenFiles";
    const std::string file = temp / "a.zem";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TOpenFiles other(folder);
        const char done = other.Set({file}).ok() ? '1' : '0';
        (void)::write(ready[1], &done, 1);
        for (;;)
            ::pause(); // killed
    }
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ASSERT_EQ(done, '1');
    ::close(ready[0]);
    ::close(ready[1]);

    TOpenFiles mine(folder);
    EXPECT_TRUE(mine.OpenElsewhere(file));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(mine.OpenElsewhere(file));
    EXPECT_TRUE(Names(folder).empty());

    // Named after a process that runs (pid 1), but no lock is held: gone.
    zemtest::WriteFile(folder + "/1-0.open", file + std::string(1, '\0'));
    zemtest::WriteFile(folder + "/1-0.lock", "");
    zemtest::WriteFile(folder + "/2-0.open", file + std::string(1, '\0')); // no lock at all
    zemtest::WriteFile(folder + "/notes.txt", file);
    EXPECT_FALSE(mine.OpenElsewhere(file));
    EXPECT_EQ(Names(folder), std::vector<std::string>{"notes.txt"});
}

} // namespace
