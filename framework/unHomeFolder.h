#pragma once

// The program's home: the folder that holds "Configs" and "Logs". By design it
// is the folder of the program file; an installed program cannot write there,
// so the per-user data folder takes its place, and ZEM_HOME overrides both.

#include <string>

namespace kiv {

// What the choice of the home folder depends on; gathered apart so that every
// branch can be checked without touching the real environment.
struct THomeFolderInputs {
    std::string ZemHome;   // ZEM_HOME, "" when unset
    std::string ExeFolder; // folder of the running program, "" when unknown
    bool ExeFolderWritable = false;
    std::string XdgDataHome; // XDG_DATA_HOME, "" when unset
    std::string UserHome;    // the user's home folder
    // The program runs from an installed tree (its menu entry sits in
    // ../share/applications): root can write /usr/bin, but must not use it.
    bool ExeFolderInstalled = false;
};

// ZEM_HOME when non-empty; else the program's folder when writable and not an
// installed tree; else
// $XDG_DATA_HOME/Zem_Developer/ (a relative or empty XDG_DATA_HOME counts as
// unset, giving ~/.local/share/Zem_Developer/). Always ends with "/".
std::string ResolveHomeFolder(const THomeFolderInputs& inputs);

// ResolveHomeFolder over the process's environment. Creates nothing.
std::string ProgramHomeFolder();

// The per-user data folder: $XDG_DATA_HOME, or ~/.local/share when it is unset
// or relative. Ends with "/"; creates nothing.
std::string UserDataFolder(const std::string& xdgDataHome, const std::string& userHome);
// UserDataFolder over the process's environment.
std::string UserDataFolder();

} // namespace kiv
