#pragma once

// Shared pieces of the window tests: the recorder of handler errors, an
// in-memory configuration section, a program home folder of the test's own,
// and what the tests read off the window (the log recorder, the log reader and
// WaitUntil are in tests/support).

#include "QtSupport.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "unXmlDom.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The errors that event handlers reported since the last Clear.
std::vector<QString>& RecordedErrors();

// A "FormMain" section under the root "Config" of a fresh in-memory document.
kiv::Ptr<IXMLNode> NewFormSection();

class QTabWidget;
class QWidget;
class TfmDeveloperZem;

using zemtest::WaitUntil;

// The program's files are named after the running program: here the test.
QString BaseName();
// The texts of a tab row, left to right.
QStringList TabTexts(const QTabWidget* tabs);
// Waits until the window that holds `widget` is on screen: its showing, with
// the geometry the platform gave it, has been handled.
bool WaitExposed(const QWidget* widget);

// The main window made, initialized and shown, as the program opens it; at
// `size` when one is given, else where its configuration puts it.
TfmDeveloperZem* OpenMainWindow(QSize size = QSize());
// As the close button does: the window closes, then goes (with the pages it
// closed later); null afterwards. Nothing to do for null.
void CloseMainWindow(TfmDeveloperZem*& window);

// Points ZEM_HOME at a fresh temporary folder while the object lives.
class THomeFolder {
public:
    QString Path() const { return QString::fromStdString(dir_.Path()); }
    QString File(const QString& relative) const { return Path() + "/" + relative; }

private:
    zemtest::TTempFolder dir_;
    zemtest::TScopedEnv home_{"ZEM_HOME", dir_.Path() + "/"};
};
