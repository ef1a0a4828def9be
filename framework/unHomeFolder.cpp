/*
 * Works out the folder that holds the program's data. ProgramHomeFolder gathers the environment,
 * the executable's folder and two file checks into a THomeFolderInputs, and ResolveHomeFolder
 * alone picks among them, so the choice can be tried on made-up inputs.
 */
#include "unHomeFolder.h"

#include "unKivGlobals.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kiv {

namespace {

// An empty folder becomes "/", so every answer ends with a slash and callers can append names
// directly.
std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// HOME wins when non-empty; otherwise the password entry of the effective user is used, and "/tmp"
// is the last resort.
std::string UserHomeFolder() {
    std::string home = EnvText("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

} // namespace

std::string ResolveHomeFolder(const THomeFolderInputs& inputs) {
    if (!inputs.ZemHome.empty())
        return WithSlash(inputs.ZemHome);
    // A writable folder inside an installed tree still loses, so running as root from /usr/bin
    // does not write there.
    if (!inputs.ExeFolder.empty() && inputs.ExeFolderWritable && !inputs.ExeFolderInstalled)
        return WithSlash(inputs.ExeFolder);
    // For example, with XDG_DATA_HOME unset and home "/home/u", this gives
    // "/home/u/.local/share/Zem_Developer/".
    return UserDataFolder(inputs.XdgDataHome, inputs.UserHome) + "Zem_Developer/";
}

std::string UserDataFolder(const std::string& xdgDataHome, const std::string& userHome) {
    // XDG base directories must be absolute; a relative one is ignored.
    if (xdgDataHome.empty() || xdgDataHome.front() != '/')
        return WithSlash(userHome) + ".local/share/";
    return WithSlash(xdgDataHome);
}

std::string UserDataFolder() {
    return UserDataFolder(EnvText("XDG_DATA_HOME"), UserHomeFolder());
}

std::string ProgramHomeFolder() {
    THomeFolderInputs inputs;
    inputs.ZemHome = EnvText("ZEM_HOME");
    // When ZEM_HOME is set, the remaining inputs stay at their defaults because ResolveHomeFolder
    // never reads them.
    if (inputs.ZemHome.empty()) {
        const std::string exe = ExePath();
        const auto slash = exe.rfind('/');
        if (slash != std::string::npos) {
            // Keeping the trailing slash lets the relative path below be appended directly:
            // "/usr/bin/zem" gives "/usr/bin/", which is checked for
            // "/usr/bin/../share/applications/org.zem.Developer.desktop".
            inputs.ExeFolder = exe.substr(0, slash + 1);
            inputs.ExeFolderWritable = ::access(inputs.ExeFolder.c_str(), W_OK) == 0;
            inputs.ExeFolderInstalled =
                ::access(
                    (inputs.ExeFolder + "../share/applications/org.zem.Developer.desktop").c_str(),
                    F_OK) == 0;
        }
        inputs.XdgDataHome = EnvText("XDG_DATA_HOME");
        inputs.UserHome = UserHomeFolder();
    }
    return ResolveHomeFolder(inputs);
}

} // namespace kiv
