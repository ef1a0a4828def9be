#include "zemfDeveloper.h"

#include "aiInterpretator.h"
#include "fDialog.h"
#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unMemo.h"
#include "unXml3.h"
#include "zemProgramDeveloper.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

TfmDeveloperZem::TfmDeveloperZem(QWidget* owner)
    : TfmDeveloperLog(owner), Workbench(std::make_unique<TZemWorkbench>()) {
}

TfmDeveloperZem::~TfmDeveloperZem() {
    // A workbench still open (DoDestroy never ran) closes into its own log,
    // not into a window that is going.
    Workbench->OnMessage = nullptr;
    if (loggerInstalled_)
        kiv::ui::SetErrorLogger(std::move(previousLogger_));
}

void TfmDeveloperZem::Bind(QAction* action, void (TfmDeveloperZem::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { kiv::ui::Guarded(this, [&] { (this->*handler)(); }); });
}

void TfmDeveloperZem::DoCreate() {
    TfmDeveloperLog::DoCreate();
    setWindowTitle(QString::fromLatin1(Caption));
    Bind(RefreshItem, &TfmDeveloperZem::RefreshModules);
    CreateRunCommand();
    CreateMenus();
    Documents = std::make_unique<TDocuments>(this);
    Documents->CreateMenuItems();

    GreetingMemo = new TMemo(MessagesPage);
    TAlignLayout::Of(MessagesPage)->AddWidget(GreetingMemo, TAlign::Client);
    GreetingMemo->AddLine(TextGreeting);
    GreetingMemo->setReadOnly(true); // selectable and copyable, not for typing
    GreetingMemo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    OpenProgram();
    Documents->Restore();
    CreatePages();
    RefreshModules();
}

void TfmDeveloperZem::CreateRunCommand() {
    // The run command is in no menu: F9 anywhere in the window and a button on
    // the top panel run the active code tab.
    if (!RunItem) {
        RunItem = new QAction(QStringLiteral("Run"), this);
        RunItem->setShortcut(QKeySequence(Qt::Key_F9));
        RunItem->setShortcutContext(Qt::WindowShortcut);
        addAction(RunItem);
    }
    Bind(RunItem, &TfmDeveloperZem::RunCurrentCode);
    RunButton = new QToolButton(ButtonsPanel);
    RunButton->setDefaultAction(RunItem);
    RunButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ButtonsPanel->Align()->AddWidget(RunButton, TAlign::Left, 60);
}

void TfmDeveloperZem::CreateMenus() {
    CoreMenu = new QMenu(QStringLiteral("Core"), MainMenu);
    ConnectItem = CoreMenu->addAction(QStringLiteral("Connect"));
    DisconnectItem = CoreMenu->addAction(QStringLiteral("Disconnect"));
    InsertMenu(MainMenu, 1, CoreMenu);
    FileMenu = new QMenu(QStringLiteral("File"), MainMenu);
    CreateItem = FileMenu->addAction(QStringLiteral("Create"));
    OpenItem = FileMenu->addAction(QStringLiteral("Open"));
    SaveItem = FileMenu->addAction(QStringLiteral("Save"));
    CloseItem = FileMenu->addAction(QStringLiteral("Close"));
    InsertMenu(MainMenu, 0, FileMenu);
    DemoItem = RunMenu->addAction(QStringLiteral("Demo"));
    Bind(DemoItem, &TfmDeveloperZem::ShowDemo);
    // Alt and the underlined letter open a menu.
    const std::pair<QMenu*, const char*> titles[] = {{FileMenu, "&File"},
                                                     {ViewMenu, "&Вид"},
                                                     {CoreMenu, "&Core"},
                                                     {RunMenu, "В&ыполнить"},
                                                     {HelpMenu, "&?"}};
    for (const auto& [menu, title] : titles)
        menu->setTitle(QString::fromUtf8(title));
    if (HelpItem)
        Bind(HelpItem, &TfmDeveloperZem::ShowHelp);
}

void TfmDeveloperZem::OpenProgram() {
    Workbench->OnMessage = MessageCallback();
    Workbench->Open();
    TZemProgramDeveloper& program = *Workbench->Developer;
    program.LogDocuments->AddDocument(kiv::Ptr<ILogDocument>(LogTreeControl)).get();

    ConfigDocument = program.ConfigDocument;
    Configs = TKivXmlNode::FindOrAddChild(ConfigDocument->DocumentElement(), "FormMain");
    Log = kiv::Ptr<ILogNode>(program.LogDocuments);
    // Errors of event handlers go to the program's log from now on.
    previousLogger_ = kiv::ui::SetErrorLogger(
        [this](const std::string& text) { MessageW(mcGeneral, mtError, "%s", {text}); });
    loggerInstalled_ = true;
    LoadConfigs({}).get();
}

void TfmDeveloperZem::CreatePages() {
    ChatPage = AddBottomPage(PageKindTool, "Chat");
    ChatControl = std::make_unique<TAIChatControl>(ChatPage);
    ChatControl->OnMessage = MessageCallback(); // a cut paste is reported
    ChatControl->Build().get();

    TasksPage = AddBottomPage(PageKindTool, "Tasks");
    TasksControl = std::make_unique<TAITasksControl>(TasksPage);
    TasksControl->OnLine = [this](const std::string& text, std::int32_t) { return AddTask(text); };
    // Reported while the line is handled, before its echo goes on top: the
    // outcome shows under the echo.
    Workbench->OnTaskOutcome = [this](const std::string& outcome) {
        if (TasksControl && TasksControl->OutputMemo)
            TasksControl->OutputMemo->InsertLine(0, outcome);
    };
    TasksControl->OnMessage = MessageCallback();
    TasksControl->Build().get();

    CommandsControl = std::make_unique<TAICommandsControl>(CommandsPage);
    CommandsControl->OnMessage = MessageCallback();
    CommandsControl->Build().get();

    FramesControl = std::make_unique<TAIFramesControl>(AddCentrePage(PageKindTool, "Frames"));
    FramesControl->BuildTree().get();
}

void TfmDeveloperZem::DoDestroy() {
    if (Destroyed())
        return;
    std::vector<TZemStep> steps = {
        {StepDocuments,
         [this] {
             if (Documents)
                 Documents->Finish();
         }},
        {StepPlacement, [this] { SaveConfigs({}).get(); }},
        {StepInterpreter,
         [this] {
             // Forgotten even when its disposal fails.
             kiv::Ptr<TAIInterpretator> interpreter = std::move(Interpreter);
             Interpreter.reset();
             if (interpreter)
                 interpreter->Dispose();
         }},
    };
    if (Workbench) {
        std::vector<TZemStep> closing = Workbench->CloseSteps();
        steps.insert(steps.end(), std::make_move_iterator(closing.begin()),
                     std::make_move_iterator(closing.end()));
    }
    RunSteps(steps, MessageCallback());
    steps.clear(); // the program object goes here, before the window's own parts
    if (loggerInstalled_) {
        kiv::ui::SetErrorLogger(std::move(previousLogger_));
        loggerInstalled_ = false;
    }
    TfmDeveloperLog::DoDestroy();
}

void TfmDeveloperZem::closeEvent(QCloseEvent* event) {
    bool close = true;
    kiv::ui::Guarded(this, [&] { close = !Documents || Documents->QueryClose(); });
    if (!close) {
        event->ignore();
        return;
    }
    TfmDeveloperLog::closeEvent(event);
}

void TfmDeveloperZem::PrepareShutdown() {
    if (Documents)
        Documents->PrepareShutdown();
}

void TfmDeveloperZem::FillContents() {
    auto* events = new QTreeWidgetItem(QStringList(QString::fromUtf8(GroupEvents)));
    ObjectTree->addTopLevelItem(events);
    for (const char* name : {"Старт программы", "Успешный старт программы"})
        events->addChild(new QTreeWidgetItem(QStringList(QString::fromUtf8(name))));
    TfmDeveloperLog::FillContents();
}

bool TfmDeveloperZem::DoInitialize() {
    const bool result = TfmDeveloperLog::DoInitialize();
    FillContents();
    return result;
}

int TfmDeveloperZem::AddTask(const std::string& text) {
    return Workbench->AddTask(text);
}

TAIInterpretator* TfmDeveloperZem::GetInterpreter() {
    if (!Interpreter) {
        Interpreter = kiv::Make<TAIInterpretator>();
        Interpreter->OnMessage = MessageCallback();
        QPointer<TfmDeveloperZem> self(this);
        Interpreter->OnShowText = [self](const std::string& text) {
            if (!self)
                return;
            // A non-modal memo dialog that goes away when it is closed.
            auto* dialog = CreateForm<TfmDialogMemo>(self.data());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->Initialize();
            dialog->AddLine(text);
            dialog->show();
        };
    }
    return Interpreter.get();
}

TZemCodeControl* TfmDeveloperZem::CurrentCodeTab() const {
    QWidget* active = CentrePages->currentWidget();
    for (const auto& tab : CodeTabs)
        if (active && tab->Sheet == active)
            return tab.get();
    return nullptr;
}

void TfmDeveloperZem::ShowHelp() {
    if (HelpControl)
        return;
    QWidget* page = AddCentrePage(PageKindTool, "Help");
    CentrePages->setCurrentWidget(page);
    HelpControl = std::make_unique<THelpControl>(page);
    HelpControl->Build().get();
    for (std::string_view line : HelpLines())
        HelpControl->Memo->AddLine(std::string(line));
}

void TfmDeveloperZem::ShowDemo() {
    auto* dialog = CreateForm<TfmDialogMemoInput>(this);
    try {
        dialog->Initialize();
        dialog->AddLine(TextDemo);
        dialog->ShowModal();
    } catch (...) {
        dialog->FreeForm();
        throw;
    }
    dialog->FreeForm();
}

void TfmDeveloperZem::RunCurrentCode() {
    TZemCodeControl* tab = CurrentCodeTab();
    if (!tab)
        return;
    TAIInterpretator* interpreter = GetInterpreter();
    interpreter->Stop().get();
    interpreter->LoadProgram(tab->GetLines().value_or(std::vector<std::string>{}));
    try {
        interpreter->RunNow();
    } catch (const kiv::EKivError& e) {
        const std::optional<TErrorLocation> location = ParseErrorLocation(e.what());
        if (!location)
            throw;
        Documents->ShowProgramError(tab, location->Line, location->Column, e.what());
    }
}

TZemCodeControl* TfmDeveloperZem::AddCodeTab(const std::string& caption) {
    auto tab = std::make_unique<TZemCodeControl>(AddCentrePage(PageKindCode, caption));
    tab->Build().get();
    CodeTabs.push_back(std::move(tab));
    return CodeTabs.back().get();
}

void TfmDeveloperZem::RefreshModules() {
    ModuleItems = Workbench->ListModules();
    FillModulesTree();
}

void TfmDeveloperZem::FillModulesTree() {
    ObjectTree->clear();
    auto* group = new QTreeWidgetItem(QStringList(QString::fromUtf8(GroupNoGroup)));
    ObjectTree->addTopLevelItem(group);
    for (const TItem& item : ModuleItems)
        group->addChild(new QTreeWidgetItem(QStringList(QString::fromStdString(item.Name))));
    group->setExpanded(true);
}

const std::vector<std::string_view>& TfmDeveloperZem::HelpLines() {
    static const std::vector<std::string_view> lines = {
        "===========================================",                                       // 1
        "Справка по работе с программой Zem_Developer",                                      // 2
        "===========================================",                                       // 3
        "",                                                                                  // 4
        "-------------------------------------------",                                       // 5
        "1. Назначение программы",                                                           // 6
        "-------------------------------------------",                                       // 7
        "Программа Zem_Developer предназначена для:",                                        // 8
        "1) Создания и редактирования фреймов",                                              // 9
        "2) Создания и редактирования выполняемого кода на языке Zem",                       // 10
        "3) Просмотра и управления модулями, источниками и плугинами системы Zem",           // 11
        "",                                                                                  // 12
        "-------------------------------------------",                                       // 13
        "2. Технические требования",                                                         // 14
        "-------------------------------------------",                                       // 15
        "Для нормальной работы программы необходим компютер со следующими характеричтиками", // 16
        "Процессор: Intel Pentium 1 ГГц",                                                    // 17
        "Оперативная память: 256 Мб",                                                        // 18
        "Операционная система: Windows XP SP2",                                              // 19
        "Свободного места: 20 Мб",                                                           // 20
        "",                                                                                  // 21
        "-------------------------------------------",                                       // 22
        "3. Запуск программы",                                                               // 23
        "-------------------------------------------",                                       // 24
        "При старте программы создаются дополнительные файлы:",                              // 25
        ".\\Configs\\Zem_Developer.config - конфигурации программы",                         // 26
        ".\\Logs\\Zem_Developer.log - лог-файл программы",                                   // 27
        "",                                                                                  // 28
        "",                                                                                  // 29
        "-------------------------------------------",                                       // 30
        "4. Элементы интерфейса программы",                                                  // 31
        "-------------------------------------------",                                       // 32
        "В левой верхней части главного окна отображен древовидный список модулей",          // 33
        "В левой нижней части главного окна область для просмотра свойст текущего выбраного "
        "элемента",                                                         // 34
        "В нижней части главного окна вкладки дополнительных возможностей", // 35
        "В правой части шлавного окна область утилит",                      // 36
        "В центральной части главного окна вкладки создания и редактирования фреймов, вкладки "
        "работы ф фреймами и др.",                                               // 37
        "",                                                                      // 38
        "-------------------------------------------",                           // 39
        "5. Работа с программой",                                                // 40
        "-------------------------------------------",                           // 41
        "Работа программы заключается в выполнении кода на языке Zem.",          // 42
        "Работа с программой заключается в создании и редактировании Zem кода.", // 43
        "--- Создание фрейма ---",                                               // 44
        "--- Редактирование фрейма ---",                                         // 45
        "",                                                                      // 46
    };
    return lines;
}
