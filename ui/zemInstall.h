#pragma once

// What the INSTALL switch sets up on Linux: the desktop files of this build of
// the programs, for the current user only, so that the workbench is in the
// desktop's application menu and the session bus starts zem-core and
// zem-tasks on demand.
// Under the per-user data folder ($XDG_DATA_HOME, ~/.local/share):
//   applications/org.zem.Developer.desktop      (runs this program file)
//   icons/hicolor/scalable/apps/org.zem.Developer.svg
//   dbus-1/services/org.zem.Core.service        (runs the zem-core beside it)
//   dbus-1/services/org.zem.Tasks.service       (runs the zem-tasks beside it)
// The texts are the installed ones (desktop/ in the sources), built in.

#include "unKivTypes.h"

#include <string>
#include <vector>

namespace zem {

// Writes the files under `dataFolder` for the program file `program` and
// answers them in order; a service file is left out when its program does not
// lie beside this one. Every file is written under a temporary name first and
// renamed into place only when all are written: on a failure (one line, the
// file and the system's error) nothing is replaced, and the files and folders
// this call made are removed again.
kiv::Result<std::vector<std::string>> InstallForUser(const std::string& dataFolder,
                                                     const std::string& program);

// `path` as one word of a desktop entry's Exec line, and of a D-Bus service
// file's Exec line; "" for a path neither can hold (a line break).
std::string DesktopExecWord(const std::string& path);
std::string ServiceExecWord(const std::string& path);

} // namespace zem
