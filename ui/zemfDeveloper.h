#pragma once

// TfmDeveloperZem: the workbench's main window, the last level of the layout
// chain. It owns the program object (created in DoCreate, ended in DoDestroy),
// the page controllers, the interpreter and the help page. Its pages: two code
// tabs with the sample programs, "Frames" and, on request, "Help" in the centre;
// "Сообщения", "Логи", "Команды", "Chat" and "Tasks" at the bottom. The modules
// tree on the left lists the family's modules and those of the core service.
//
// Usual use (the program entry): CreateForm<TfmDeveloperZem>(), Initialize,
// show, the event loop, FreeForm. A failure while the program object starts
// ends the creation with an error.

#include "fDeveloper.h"
#include "unKivControl.h"
#include "unUiGuard.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QToolButton;
class TAIInterpretator;
class TMemo;
class TZemProgramDeveloper;

// A module name shown in the modules tree.
struct TItem {
    std::string Name;
    friend bool operator==(const TItem&, const TItem&) = default;
};

class TfmDeveloperZem : public TfmDeveloperLog {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Zem_Developer";
    static constexpr const char* TextGreeting = "Рад видеть тебя здесь.";
    static constexpr const char* TextAddingTask = "Добавляем задание \"%s\"";
    static constexpr const char* TextTaskNotAdded = "Задание не добавлено";
    static constexpr const char* TextTaskAdded = "Задание добавлено";
    static constexpr const char* TextDemo =
        "Введите код для выполнения действия \"Получить следующее задание из списка заданий.\"";
    static constexpr const char* GroupNoGroup = "Без группы";
    static constexpr const char* GroupEvents = "События";

    explicit TfmDeveloperZem(QWidget* owner = nullptr);
    ~TfmDeveloperZem() override;

    void DoCreate() override;
    void DoDestroy() override;
    // The events group of the modules tree, after what the tree holds.
    void FillContents() override;
    bool DoInitialize() override;

    // The tasks page's line handler: reports the task and queues it for the
    // core client's inner module. Always -1.
    int AddTask(const std::string& text);
    TAIInterpretator* GetInterpreter();
    // The code page whose tab is the active centre tab, or nullptr.
    TZemCodeControl* CurrentCodeTab() const;
    // Opens the help tab the first time; later calls do nothing.
    void ShowHelp();
    // Shows the memo input dialog of the demo command modally.
    void ShowDemo();
    // Runs the program of the active code tab; nothing on any other tab.
    void RunCurrentCode();
    TZemCodeControl* AddCodeTab(const std::string& caption);
    TItem& AddModuleItem(const std::string& name);
    // Lists the family's modules and the core's modules anew.
    void RefreshModules();
    // The tree: "Без группы" with one child per module item.
    void FillModulesTree();

    // The lines of the help page, in order.
    static const std::vector<std::string_view>& HelpLines();

    // Page controllers, owned here; their controls belong to their pages.
    std::unique_ptr<TAIChatControl> ChatControl;
    std::vector<std::unique_ptr<TZemCodeControl>> CodeTabs; // in creation order
    std::unique_ptr<TAICommandsControl> CommandsControl;
    std::unique_ptr<TAIFramesControl> FramesControl;
    std::unique_ptr<THelpControl> HelpControl; // created by the first ShowHelp
    kiv::Ptr<TAIInterpretator> Interpreter;    // created on first use, disposed at close
    std::vector<TItem> ModuleItems;
    std::unique_ptr<TAITasksControl> TasksControl;
    kiv::Ptr<TZemProgramDeveloper> Developer; // the program object, ended at close
    // Controls and menu items, owned by the window (Qt parents).
    TMemo* GreetingMemo = nullptr;
    QMenu* CoreMenu = nullptr;
    QAction* ConnectItem = nullptr;
    QAction* DisconnectItem = nullptr;
    QMenu* FileMenu = nullptr;
    QAction* CloseItem = nullptr;
    QAction* CreateItem = nullptr;
    QAction* OpenItem = nullptr;
    QAction* SaveItem = nullptr;
    QAction* DemoItem = nullptr;
    QWidget* ChatPage = nullptr;
    QWidget* TasksPage = nullptr;
    QToolButton* RunButton = nullptr; // where the run command shows: the top panel

private:
    void Bind(QAction* action, void (TfmDeveloperZem::*handler)());
    void AddCoreModules();

    kiv::ui::TErrorLogger previousLogger_; // restored when the window closes
    bool loggerInstalled_ = false;
};
