#pragma once

// The page controller of the family's modules: the modules tree on the left,
// the link's state in the status bar, the "Core" menu, and the progress bar
// while the core's modules are awaited. The workbench (TZemWorkbench) does
// the work: it links, unlinks, lists the modules and tells of each change;
// this only shows it and forwards the user's intent.
//
// Usual use: made with the workbench and the window's controls; CreateMenu
// and CreateStatus while the window is built; the workbench's OnModules goes
// to Arrived and OnChanged to ShowLinkState; Refresh for each listing the
// user asks for. Everything runs on the window's thread.

#include "zemWorkbench.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <vector>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QWidget;

class TModulesControl : public QObject {
public:
    static constexpr const char* GroupNoGroup = "Без группы";
    // The link's state in the status bar.
    static constexpr const char* StatusOff = "Ядро: отключено";
    static constexpr const char* StatusConnecting = "Ядро: подключение к шине...";
    static constexpr const char* StatusNoBus = "Ядро: нет шины D-Bus";
    static constexpr const char* StatusNoCore = "Ядро: не запущено";
    static constexpr const char* StatusLinked = "Ядро: подключено, модулей: %d";
    // How often the progress bar moves while the core's modules are awaited.
    static constexpr int ProgressTickMs = 50;

    // The window (a failing handler is told against it), the workbench it
    // shows and the window's tree and progress bar; all outlive this.
    TModulesControl(QWidget* window, TZemWorkbench& workbench, QTreeWidget* tree,
                    QProgressBar* progress);
    TModulesControl(const TModulesControl&) = delete;
    TModulesControl& operator=(const TModulesControl&) = delete;

    // "Core" with "Connect" and "Disconnect", for the window's menu bar.
    QMenu* CreateMenu(QWidget* parent);
    // The link's state at the status bar's left.
    void CreateStatus(QStatusBar* status);

    // Lists the family's modules and the core's anew; the next items fill the
    // whole tree.
    void Refresh();
    // The module items changed: the whole tree after a refresh the user asked
    // for, else only the children of "Без группы" (later answers keep the
    // tree's other groups).
    void Arrived(const std::vector<TItem>& items);
    // The tree: "Без группы" with one child per module item.
    void FillTree();
    // The link's state in the status bar and the menu, and the progress bar.
    void ShowLinkState();
    // The status bar's text for the workbench's link state.
    QString LinkStatusText() const;
    // The progress bar counts down a refresh: nobody else moves it now.
    bool ShowsProgress() const;

    QLabel* StatusLabel() const { return status_; }
    // What the tree shows, in order.
    const std::vector<TItem>& Items() const { return items_; }

    // The "Core" menu and its items, owned by the window (Qt parents).
    QMenu* CoreMenu = nullptr;
    QAction* ConnectItem = nullptr;
    QAction* DisconnectItem = nullptr;

private:
    QWidget* window_;
    TZemWorkbench& workbench_; // the window's, which outlives this
    QTreeWidget* tree_;        // the window's
    QProgressBar* progress_;   // the window's
    QLabel* status_ = nullptr; // owned by the status bar
    QTimer* timer_ = nullptr;  // moves the progress bar while a refresh waits; a child
    QElapsedTimer clock_;      // since the refresh under way began
    std::vector<TItem> items_;
    bool rebuild_ = false; // the next module items fill the whole tree
};
