#pragma once

// The program entry of the workbench: the INSTALL switch, or the main window
// and the event loop until it closes. SIGTERM, SIGINT and SIGHUP close the
// window in order, as its close button does.

class QLocale;
class QTranslator;

int ZemDeveloperMain(int argc, char** argv);

// Qt's own texts (the buttons of its dialogs, context menus) in the locale's
// language, from the translations Debian ships. Answers the translator, owned
// by the application, or null when there are none for the locale. The
// application must exist.
QTranslator* InstallQtTranslations(const QLocale& locale);
