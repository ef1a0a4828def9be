#pragma once

// The program entry of the workbench: the INSTALL switch, or the main window
// and the event loop until it closes. SIGTERM, SIGINT and SIGHUP close the
// window in order, as its close button does.

int ZemDeveloperMain(int argc, char** argv);
