/*
 * Installs the current user's desktop entry and icon, plus D-Bus service files for the executables
 * beside the program that can be run. The built-in templates get their placeholder replaced by an
 * executable's path, escaped for each file's format by DesktopExecWord or ServiceExecWord.
 * TInstaller writes each file to a temporary sibling, creating missing folders first. Commit then
 * renames them all into place; if anything raises before that, the destructor removes the
 * temporaries and the folders it made.
 */
#include "zemInstall.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

// The texts of desktop/, built in (generated source).
std::string_view DesktopEntry();
std::string_view DesktopService();
std::string_view DesktopIcon();
std::string_view DesktopTasksService();

namespace zem {

namespace {

namespace fs = std::filesystem;

// Paths made only of letters, digits and "/._+-" need no quoting in either exec line; an empty
// path never counts as plain.
bool IsPlainWord(const std::string& path) {
    return !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("/._+-", c) != nullptr;
    });
}

std::string Replaced(std::string_view text, std::string_view name, const std::string& value) {
    std::string out(text);
    // The search resumes past the inserted value, so a value containing the name is not replaced
    // again. For example, replacing ' by '\'' in a'b gives a'\''b.
    for (std::size_t at = out.find(name); at != std::string::npos;
         at = out.find(name, at + value.size()))
        out.replace(at, name.size(), value);
    return out;
}

// Every failure becomes one EKivError line: the action, the path, and strerror's text.
[[noreturn]] void Fail(const std::string& what, const fs::path& path, int error) {
    throw kiv::EKivError(what + " " + path.string() + ": " + std::strerror(error));
}

// The files of one install: written beside their targets first, then renamed
// into place together; anything left undone is taken back. A failure raises
// its one line.
class TInstaller {
public:
    TInstaller() = default;
    TInstaller(const TInstaller&) = delete;
    TInstaller& operator=(const TInstaller&) = delete;
    ~TInstaller() { Undo(); }

    void Add(const fs::path& target, std::string_view bytes) {
        MakeFolders(target.parent_path());
        fs::path temporary = target;
        // The process id in the name keeps installs run at the same time from sharing a temporary
        // file.
        temporary += ".new-" + std::to_string(::getpid());
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (!file)
            Fail("cannot write", temporary, errno);
        // The temporary is recorded before writing, so a failed write or close still leaves it for
        // Undo to remove.
        pending_.push_back({target, temporary});
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // errno is saved before fclose can change it. A short write reports the saved value, and a
        // failed close reports its own.
        const int writeError = errno;
        if (std::fclose(file) != 0 || !written)
            Fail("cannot write", temporary, written ? errno : writeError);
    }

    // Renames every file into place; answers the files placed.
    std::vector<std::string> Commit() {
        std::vector<std::string> placed;
        for (const auto& [target, temporary] : pending_) {
            // If a rename fails midway, the files already renamed stay placed. Undo finds no
            // temporaries for them, and their folders are not empty, so those folders remain too.
            if (std::rename(temporary.c_str(), target.c_str()) != 0)
                Fail("cannot replace", target, errno);
            placed.push_back(target.string());
        }
        // With both lists cleared, the destructor's Undo has nothing left to remove.
        pending_.clear();
        made_.clear();
        return placed;
    }

private:
    void MakeFolders(const fs::path& folder) {
        std::vector<fs::path> missing;
        std::error_code code;
        // The walk collects each missing level until one exists or the root is reached. For
        // example, with only a present, a/b/c yields a/b/c then a/b, and the reverse loop creates
        // a/b first.
        for (fs::path at = folder; !at.empty() && !fs::exists(at, code); at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.root_path())
                break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            // create_directory returns false with no error code when the folder already exists;
            // that case is reported as EEXIST.
            if (!fs::create_directory(*it, code))
                Fail("cannot create the folder", *it, code ? code.value() : EEXIST);
            made_.push_back(*it);
        }
    }

    void Undo() {
        std::error_code ignored;
        for (const auto& [target, temporary] : pending_)
            fs::remove(temporary, ignored);
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            fs::remove(*it, ignored); // only when still empty
    }

    struct TPending {
        fs::path Target;
        fs::path Temporary;
    };
    std::vector<TPending> pending_;
    std::vector<fs::path> made_; // outermost first
};

} // namespace

std::string DesktopExecWord(const std::string& path) {
    // A line break would end the exec line, so such a path gets an empty word, which
    // InstallForUser rejects.
    if (path.find_first_of("\r\n") != std::string::npos)
        return {};
    std::string word;
    // '%' is doubled in every path, plain or quoted.
    for (char c : path)
        word += c == '%' ? std::string("%%") : std::string(1, c);
    if (IsPlainWord(path))
        return word;
    // Quoted; inside the quotes ", `, $ and \ take a backslash, which the
    // entry's own string escapes double again.
    std::string quoted = "\"";
    for (char c : word) {
        // One backslash is written as four, and '"', '`' or '$' each get two backslashes before
        // them.
        if (c == '\\')
            quoted += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            quoted += std::string("\\\\") + c;
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string ServiceExecWord(const std::string& path) {
    if (path.find_first_of("\r\n") != std::string::npos)
        return {};
    // Any path that is not plain is single-quoted, with each ' written as '\''. For example,
    // /opt/it's/zem-core becomes '/opt/it'\''s/zem-core'.
    if (IsPlainWord(path))
        return path;
    // The bus splits the line as a shell would.
    return "'" + Replaced(path, "'", "'\\''") + "'";
}

kiv::Result<std::vector<std::string>> InstallForUser(const std::string& dataFolder,
                                                     const std::string& program) {
    return kiv::SafeCall([&] {
        const fs::path data(dataFolder);
        const fs::path programPath(program);
        const fs::path core = programPath.parent_path() / "zem-core";
        // Both words are checked before anything is written, so a path that cannot be named fails
        // without touching the disk.
        const std::string programWord = DesktopExecWord(program);
        const std::string coreWord = ServiceExecWord(core.string());
        if (programWord.empty() || coreWord.empty())
            throw kiv::EKivError("cannot name " + program + " in a desktop file");

        TInstaller installer;
        installer.Add(data / "applications/org.zem.Developer.desktop",
                      Replaced(DesktopEntry(), "@ZEM_DEVELOPER_EXEC@", programWord));
        installer.Add(data / "icons/hicolor/scalable/apps/org.zem.Developer.svg", DesktopIcon());
        // The core's service file is added only when zem-core beside the program is executable.
        if (::access(core.c_str(), X_OK) == 0)
            installer.Add(data / "dbus-1/services/org.zem.Core.service",
                          Replaced(DesktopService(), "@ZEM_CORE_EXEC@", coreWord));
        // The core hands tasks to the tasks service, which the bus starts too.
        const fs::path tasks = programPath.parent_path() / "zem-tasks";
        const std::string tasksWord = ServiceExecWord(tasks.string());
        if (::access(tasks.c_str(), X_OK) == 0 && !tasksWord.empty())
            installer.Add(data / "dbus-1/services/org.zem.Tasks.service",
                          Replaced(DesktopTasksService(), "@ZEM_SERVICE_EXEC@", tasksWord));
        // This is reached only when every Add succeeded; a throw before it unwinds through the
        // installer's destructor.
        return installer.Commit();
    });
}

} // namespace zem
