#pragma once

// The main window's layout chain. The window is built in code, one level per
// class, each level adding its controls in DoCreate after the previous level's:
//
//   TfmDeveloper     five regions (a panel along each edge and one in the middle,
//                    with splitters), progress bar, status bar, menu "?"
//   TfmDeveloperA    object tree and property grid in the left panel
//   TfmDeveloperB    page control in the middle (AddCentrePage)
//   TfmDeveloperC    menus "Вид" and "Выполнить"
//   TfmDeveloperD    page control in the bottom panel with "Сообщения", "Логи",
//                    "Команды" (AddBottomPage)
//   TfmDeveloperLog  the log tree view on "Логи"; the filter bars of "Логи"
//                    and "Сообщения"
//
// Panel sizes the user can change are kept in the window's configuration
// section next to the placement of TKivForm.

#include "unKivForm.h"
#include "unLogControl.h"

#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QProgressBar;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QToolButton;
class QTreeWidget;

// A splitter linked to the panel beside it: a double-click hides the panel,
// the next one shows it again.
class TSplitterControl : public TSplitter {
    Q_OBJECT
public:
    explicit TSplitterControl(QWidget* parent) : TSplitter(parent) {}

    virtual void ToggleLinkedPanel();

    QPointer<QWidget> LinkedPanel; // the panel beside the splitter (owned by the window)

protected:
    void DoubleClicked() override { ToggleLinkedPanel(); }
};

class TfmDeveloper : public TfmShablon {
    Q_OBJECT
public:
    // Kinds that callers pass to AddCentrePage/AddBottomPage; the layout ignores them.
    static constexpr int PageKindTool = 32768;
    static constexpr int PageKindCode = 1;

    explicit TfmDeveloper(QWidget* owner = nullptr) : TfmShablon(owner) {}

    void DoCreate() override;
    kiv::Result<bool> LoadConfigs(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Result<bool> SaveConfigs(const kiv::Ptr<IXMLNode>& node) override;

    // A new page of the centre or bottom page control with the caption, or
    // nullptr at a level that has no such page control.
    virtual QWidget* AddCentrePage(int kind, const std::string& caption);
    virtual QWidget* AddBottomPage(int kind, const std::string& caption);
    // Kept in the family's order of operations; nothing calls them.
    virtual QWidget* AddPage3() { return nullptr; }
    virtual QWidget* AddPage4() { return nullptr; }

    // The About command: shows the About box modally.
    virtual void AboutItemClick();

    // Owned by the window (Qt parents), in the family's order.
    QMenu* HelpMenu = nullptr;
    QAction* AboutItem = nullptr;
    QAction* HelpItem = nullptr;
    QMenuBar* MainMenu = nullptr;
    QProgressBar* ProgressBar = nullptr;
    TPanel* ButtonsPanel = nullptr;
    TPanel* CentrePanel = nullptr;
    TPanel* MessagesPanel = nullptr;
    TPanel* ObjectsPanel = nullptr;
    TPanel* ToolsPanel = nullptr;
    QStatusBar* StatusBar = nullptr;
    TSplitterControl* ButtonsSplitter = nullptr;
    TSplitterControl* MessagesSplitter = nullptr;
    TSplitterControl* ObjectsSplitter = nullptr;
    TSplitterControl* ToolsSplitter = nullptr;

protected:
    static void InsertMenu(QMenuBar* bar, int position, QMenu* menu);
};

class TfmDeveloperA : public TfmDeveloper {
    Q_OBJECT
public:
    explicit TfmDeveloperA(QWidget* owner = nullptr) : TfmDeveloper(owner) {}

    void DoCreate() override;
    kiv::Result<bool> LoadConfigs(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Result<bool> SaveConfigs(const kiv::Ptr<IXMLNode>& node) override;
    QWidget* AddPage4() override { return nullptr; }

    TSplitter* ObjectSplitter = nullptr;
    QTreeWidget* ObjectTree = nullptr;
    QTableWidget* ObjectProperties = nullptr; // the name/value grid; nothing fills it
};

class TfmDeveloperB : public TfmDeveloperA {
    Q_OBJECT
public:
    explicit TfmDeveloperB(QWidget* owner = nullptr) : TfmDeveloperA(owner) {}

    void DoCreate() override;
    QWidget* AddCentrePage(int kind, const std::string& caption) override;

    QTabWidget* CentrePages = nullptr;
};

class TfmDeveloperC : public TfmDeveloperB {
    Q_OBJECT
public:
    explicit TfmDeveloperC(QWidget* owner = nullptr) : TfmDeveloperB(owner) {}

    void DoCreate() override;

    QMenu* RunMenu = nullptr;
    QAction* RunItem = nullptr; // left empty here; the main window decides
    QMenu* ViewMenu = nullptr;
    QAction* RefreshItem = nullptr;
    // One checkable item per edge panel, in the order of PanelItemTexts; a
    // panel hidden or dragged down to nothing comes back from here.
    std::vector<QAction*> PanelItems;
    static constexpr const char* PanelItemTexts[] = {"Панель модулей", "Панель инструментов",
                                                     "Панель кнопок", "Панель сообщений"};

    // Shows a panel with at least a usable size, or hides it.
    void ShowPanel(TPanel* panel, bool shown, int defaultExtent);
};

class TfmDeveloperD : public TfmDeveloperC {
    Q_OBJECT
public:
    explicit TfmDeveloperD(QWidget* owner = nullptr) : TfmDeveloperC(owner) {}

    void DoCreate() override;
    QWidget* AddBottomPage(int kind, const std::string& caption) override;

    QTabWidget* BottomPages = nullptr;
    QWidget* CommandsPage = nullptr;
    QWidget* LogsPage = nullptr;
    QWidget* MessagesPage = nullptr;
};

class TfmDeveloperLog : public TfmDeveloperD {
    Q_OBJECT
public:
    explicit TfmDeveloperLog(QWidget* owner = nullptr) : TfmDeveloperD(owner) {}

    void DoCreate() override;

    // Counted: the program's log fan-out holds it too, and may outlive the window.
    kiv::Ptr<TLogControl> LogTreeControl;
    // The bar of "Сообщения", which narrows and searches the memo the page
    // holds (by text: its lines have no type or category). Owned by the page.
    TLogFilterBar* MessagesBar = nullptr;
    // Beside the bottom tabs: shows the bar of the page in front (as Ctrl+F
    // does), enabled on the pages that have one. Owned by the page control.
    static constexpr const char* TextShowBar = "Фильтр и поиск";
    QToolButton* ShowBarButton = nullptr;
    // The bar of the page in front, or nullptr.
    TLogFilterBar* BarInFront() const;
};
