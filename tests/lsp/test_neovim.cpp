// A real editor's client against the built zem-lsp: Neovim, headless, with
// its built-in LSP client and nothing of the user's (no configuration, no
// shada, folders of its own). The client must see the diagnostics,
// completion, definition and the outline.

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Only these two fixed places are checked. An empty result makes the test fail at the assertion
// below rather than skip.
std::string FindNvim() {
    for (const char* path : {"/usr/bin/nvim", "/usr/local/bin/nvim"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newlines, and a trailing newline adds no empty last element.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Only a whole, exact line matches, so each expected record below must match the script's output
// character for character.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST(NeovimClient, SeesDiagnosticsCompletionDefinitionAndTheOutline) {
    const std::string nvim = FindNvim();
    ASSERT_FALSE(nvim.empty()) << "Neovim is missing: scripts/setup.sh installs it";

    zemtest::TTempFolder home;
    const std::string program = home / "work/a.zem";
    zemtest::WriteFile(program, "<program name=\"P\">\n"
                                "<class name=\"A\">\n"
                                "<method name=\"Run\">\n"
                                "<if>\n"
                                "\n"
                                "</if>\n"
                                "<call method=\"Later\"/>\n"
                                "<foo/>\n"
                                "</method>\n"
                                "<method name=\"Later\"/>\n"
                                "</class>\n"
                                "</program>\n");
    const std::string out = home / "out.txt";
    const std::string log = home / "nvim.txt";
    // Every XDG variable set in the child points into one of these folders, so Neovim neither
    // reads nor writes the user's own.
    for (const char* folder : {"config", "data", "state", "cache", "runtime"})
        ::mkdir((home / folder).c_str(), 0700);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string h = home.Path();
        ::setenv("HOME", h.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (h + "/state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (h + "/runtime").c_str(), 1);
        ::unsetenv("XDG_CONFIG_DIRS");
        ::unsetenv("XDG_DATA_DIRS");
        ::unsetenv("NVIM_LISTEN_ADDRESS");
        ::setenv("ZEM_HOME", h.c_str(), 1);
        ::setenv("ZEM_LSP", ZEM_BINARY_DIR "/bin/zem-lsp", 1);
        ::setenv("ZEM_FILE", program.c_str(), 1);
        ::setenv("ZEM_OUT", out.c_str(), 1);
        ::chdir(h.c_str());
        // Stdin comes from /dev/null so headless Neovim never waits on a terminal. Its stdout and
        // stderr go to the log, which is printed when the test fails.
        const int null = ::open("/dev/null", O_RDONLY);
        const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, STDIN_FILENO);
        ::dup2(errors, STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        // -u NONE skips any configuration, -i NONE skips shada and -n skips swap files. _exit(127)
        // below ends the child without running the parent's test code if exec fails.
        const std::string script = "luafile " ZEM_SOURCE_DIR "/tests/lsp/neovim_client.lua";
        ::execl(nvim.c_str(), "nvim", "--headless", "-u", "NONE", "-i", "NONE", "-n", "-c",
                script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int raw = 0;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    // The child is polled with WNOHANG every 20 ms for up to 90 s. On timeout it is killed and
    // reaped before the failure, so no zombie is left.
    while (::waitpid(pid, &raw, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            FAIL() << "Neovim did not finish\n" << zemtest::ReadFile(log);
        }
        std::this_thread::sleep_for(20ms);
    }
    const std::string got = zemtest::ReadFile(out);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << got << zemtest::ReadFile(log);

    const std::vector<std::string> lines = Lines(got);
    // Warnings are 2 for Neovim as for the protocol.
    EXPECT_TRUE(Has(lines, "diagnostic|7|1|2|zem|undeclared-element")) << got;
    EXPECT_TRUE(Has(lines, "completion|then")) << got;
    EXPECT_TRUE(Has(lines, "definition|9|14")) << got;
    // The last field matches the protocol's symbol kinds (2 module, 5 class, 6 method), and the
    // number after "symbol" follows the nesting of program, class and methods.
    EXPECT_TRUE(Has(lines, "symbol|0|P|2")) << got;
    EXPECT_TRUE(Has(lines, "symbol|1|A|5")) << got;
    EXPECT_TRUE(Has(lines, "symbol|2|Run|6")) << got;
    EXPECT_TRUE(Has(lines, "symbol|2|Later|6")) << got;
}
