/*
 * Builds the developer main window as a chain of levels. Each DoCreate first runs its base's
 * DoCreate and then adds to the widgets the base created. The first level places four edge panels,
 * each with a splitter, plus the centre panel, progress bar, status bar and help menu. Later
 * levels add the object tree and property table, the centre tabs, the View and Run menus, the
 * bottom tabs with three pages, and the log control and filter bar. LoadConfigs and SaveConfigs
 * chain the same way, each level handling its own keys after the base succeeds, in the given node
 * or else Configs.
 */
#include "fDeveloper.h"

#include "fAbout.h"
#include "unCodec1251.h"
#include "unUiGuard.h"
#include "unXml3.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

void TSplitterControl::ToggleLinkedPanel() {
    if (!LinkedPanel)
        return;
    // isHidden is read before the change, so every call flips the panel's visibility.
    LinkedPanel->setVisible(LinkedPanel->isHidden());
    if (auto* layout = qobject_cast<TAlignLayout*>(parentWidget()->layout()))
        layout->Realign();
}

// TfmDeveloper --------------------------------------------------------------------

void TfmDeveloper::InsertMenu(QMenuBar* bar, int position, QMenu* menu) {
    const QList<QAction*> actions = bar->actions();
    // An index out of range gives null, and insertMenu then appends at the end. Index 0 puts the
    // menu before the current first one.
    QAction* before = position >= 0 && position < actions.size() ? actions[position] : nullptr;
    bar->insertMenu(before, menu);
}

void TfmDeveloper::DoCreate() {
    TfmShablon::DoCreate();
    setWindowTitle(QStringLiteral("Developer"));
    move(0, 0);
    resize(640, 420);

    TAlignLayout* align = Align();
    // Each edge gets a panel and then its splitter on the same side; the splitter toggles that
    // panel. The Client centre must be added after all four edges.
    auto edgePanel = [&](TAlign side, int extent) {
        auto* panel = new TPanel(this);
        align->AddWidget(panel, side, extent);
        auto* splitter = new TSplitterControl(this);
        splitter->LinkedPanel = panel;
        align->AddWidget(splitter, side, TSplitter::DefaultThickness);
        return std::pair{panel, splitter};
    };
    std::tie(ButtonsPanel, ButtonsSplitter) = edgePanel(TAlign::Top, 30);
    std::tie(MessagesPanel, MessagesSplitter) = edgePanel(TAlign::Bottom, 70);
    std::tie(ObjectsPanel, ObjectsSplitter) = edgePanel(TAlign::Left, 100);
    std::tie(ToolsPanel, ToolsSplitter) = edgePanel(TAlign::Right, 100);
    CentrePanel = new TPanel(this);
    align->AddWidget(CentrePanel, TAlign::Client);

    ProgressBar = new QProgressBar(CentrePanel);
    // A range of 0 to 255 for the progress value.
    ProgressBar->setRange(0, 255);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setAccessibleName(QStringLiteral("Progress"));
    CentrePanel->Align()->AddWidget(ProgressBar, TAlign::Bottom, 6);

    // Below the bottom panel and its splitter, at the very bottom.
    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    StatusBar->setAccessibleName(QStringLiteral("Status"));
    align->AddWidget(StatusBar, TAlign::Bottom, -1, /*outermost=*/true);

    MainMenu = new QMenuBar(this);
    // Outermost, so the menu bar sits above the top panel and its splitter.
    align->AddWidget(MainMenu, TAlign::Top, -1, /*outermost=*/true);
    HelpMenu = MainMenu->addMenu(QStringLiteral("?"));
    HelpItem = HelpMenu->addAction(QStringLiteral("Помощь"));
    AboutItem = HelpMenu->addAction(QStringLiteral("О программе..."));
    connect(AboutItem, &QAction::triggered, this,
            [this] { kiv::ui::Guarded(this, [this] { AboutItemClick(); }); });
    align->Realign();
}

void TfmDeveloper::AboutItemClick() {
    // The box is modal and deleted right after exec returns, so its Image1 needs the icon before
    // exec.
    auto* box = new TfmAbout(this);
    box->Image1->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    box->exec();
    delete box;
}

// This level has no page containers, so both page adders give null; callers must allow for null
// here.
QWidget* TfmDeveloper::AddCentrePage(int, const std::string&) {
    return nullptr;
}
QWidget* TfmDeveloper::AddBottomPage(int, const std::string&) {
    return nullptr;
}

kiv::Result<bool> TfmDeveloper::LoadConfigs(const kiv::Ptr<IXMLNode>& node) {
    return kiv::SafeCall([&] {
        // If the base level fails, none of this level's keys are read.
        if (!TfmShablon::LoadConfigs(node).get())
            return false;
        const kiv::Ptr<IXMLNode> section = node ? node : Configs;
        const std::pair<const char*, TPanel*> sizes[] = {
            {"ObjectsWidth", ObjectsPanel},
            {"ToolWidth", ToolsPanel},
            {"ButtonsHeight", ButtonsPanel},
            {"MessagesHeight", MessagesPanel},
        };
        for (const auto& [key, panel] : sizes) {
            int value = 0;
            if (!TKivXmlNode::ReadInteger(section, key, value))
                continue;
            // A stored size of 0 or less hides the panel but leaves its kept extent unchanged.
            if (value <= 0)
                panel->hide();
            else
                Align()->SetExtent(panel, value);
        }
        // A single realign after all four sizes are applied.
        Align()->Realign();
        return true;
    });
}

kiv::Result<bool> TfmDeveloper::SaveConfigs(const kiv::Ptr<IXMLNode>& node) {
    return kiv::SafeCall([&] {
        if (!TfmShablon::SaveConfigs(node).get())
            return false;
        const kiv::Ptr<IXMLNode> section = node ? node : Configs;
        // The kept sizes, also of a hidden panel, so that it shows again later.
        TKivXmlNode::WriteInteger(section, "ObjectsWidth", Align()->Extent(ObjectsPanel));
        TKivXmlNode::WriteInteger(section, "ToolWidth", Align()->Extent(ToolsPanel));
        TKivXmlNode::WriteInteger(section, "ButtonsHeight", Align()->Extent(ButtonsPanel));
        TKivXmlNode::WriteInteger(section, "MessagesHeight", Align()->Extent(MessagesPanel));
        return true;
    });
}

// TfmDeveloperA -------------------------------------------------------------------

void TfmDeveloperA::DoCreate() {
    TfmDeveloper::DoCreate();
    // The objects panel's own layout, separate from the window's layout.
    TAlignLayout* align = ObjectsPanel->Align();
    ObjectTree = new QTreeWidget(ObjectsPanel);
    ObjectTree->setHeaderHidden(true);
    ObjectTree->setAccessibleName(QStringLiteral("Modules"));
    // Half of the panel as the window's first layout gave it.
    align->AddWidget(ObjectTree, TAlign::Top, ObjectsPanel->height() / 2);
    ObjectSplitter = new TSplitter(ObjectsPanel);
    align->AddWidget(ObjectSplitter, TAlign::Top, TSplitter::DefaultThickness);
    // Two columns and no rows to start with; the last column stretches to the table's width.
    ObjectProperties = new QTableWidget(0, 2, ObjectsPanel);
    ObjectProperties->verticalHeader()->hide();
    ObjectProperties->setAccessibleName(QStringLiteral("Properties"));
    ObjectProperties->horizontalHeader()->hide();
    ObjectProperties->horizontalHeader()->setStretchLastSection(true);
    align->AddWidget(ObjectProperties, TAlign::Client);
    align->Realign();
}

kiv::Result<bool> TfmDeveloperA::LoadConfigs(const kiv::Ptr<IXMLNode>& node) {
    return kiv::SafeCall([&] {
        if (!TfmDeveloper::LoadConfigs(node).get())
            return false;
        const kiv::Ptr<IXMLNode> section = node ? node : Configs;
        int value = 0;
        if (TKivXmlNode::ReadInteger(section, "ObjectTreeViewHeight", value))
            ObjectsPanel->Align()->SetExtent(ObjectTree, value);
        if (TKivXmlNode::ReadInteger(section, "ObjectPropertyCol0Width", value))
            ObjectProperties->setColumnWidth(0, value);
        ObjectsPanel->Align()->Realign();
        return true;
    });
}

kiv::Result<bool> TfmDeveloperA::SaveConfigs(const kiv::Ptr<IXMLNode>& node) {
    return kiv::SafeCall([&] {
        if (!TfmDeveloper::SaveConfigs(node).get())
            return false;
        const kiv::Ptr<IXMLNode> section = node ? node : Configs;
        TKivXmlNode::WriteInteger(section, "ObjectTreeViewHeight",
                                  ObjectsPanel->Align()->Extent(ObjectTree));
        TKivXmlNode::WriteInteger(section, "ObjectPropertyCol0Width",
                                  ObjectProperties->columnWidth(0));
        return true;
    });
}

// TfmDeveloperB -------------------------------------------------------------------

void TfmDeveloperB::DoCreate() {
    TfmDeveloperA::DoCreate();
    // The tabs fill the centre panel above the progress bar, which was added at the bottom
    // earlier.
    CentrePages = new QTabWidget(CentrePanel);
    CentrePages->setAccessibleName(QStringLiteral("Code and pages"));
    CentrePanel->Align()->AddWidget(CentrePages, TAlign::Client);
}

QWidget* TfmDeveloperB::AddCentrePage(int, const std::string& caption) {
    auto* page = new QWidget(CentrePages);
    // The caption passes through kiv::NarrowText before conversion to QString.
    CentrePages->addTab(page, QString::fromStdString(kiv::NarrowText(caption)));
    return page;
}

// TfmDeveloperC -------------------------------------------------------------------

void TfmDeveloperC::DoCreate() {
    TfmDeveloperB::DoCreate();
    ViewMenu = new QMenu(QStringLiteral("Вид"), MainMenu);
    RefreshItem = ViewMenu->addAction(QStringLiteral("Обновить"));
    ViewMenu->addSeparator();
    // The default extents repeat those used when the panels were created. PanelItemTexts must
    // follow the same order: objects, tools, buttons, messages.
    const std::pair<TPanel*, int> panels[] = {
        {ObjectsPanel, 100}, {ToolsPanel, 100}, {ButtonsPanel, 30}, {MessagesPanel, 70}};
    for (std::size_t i = 0; i < std::size(panels); ++i) {
        const auto [panel, extent] = panels[i];
        QAction* item = ViewMenu->addAction(QString::fromUtf8(PanelItemTexts[i]));
        item->setCheckable(true);
        item->setChecked(true);
        // panel and extent are captured by value for each item, and the checked state arrives as
        // shown.
        connect(item, &QAction::triggered, this, [this, panel, extent](bool shown) {
            kiv::ui::Guarded(this, [&] { ShowPanel(panel, shown, extent); });
        });
        PanelItems.push_back(item);
    }
    // A double-click on a splitter or a drag may have changed them since.
    connect(ViewMenu, &QMenu::aboutToShow, this, [this, panels] {
        for (std::size_t i = 0; i < std::size(panels); ++i)
            PanelItems[i]->setChecked(!panels[i].first->isHidden() &&
                                      Align()->Extent(panels[i].first) > 0);
    });
    // With the menu bar holding only '?', View goes to index 0 and Run to index 1, giving View,
    // Run, '?'.
    InsertMenu(MainMenu, 0, ViewMenu);
    RunMenu = new QMenu(QStringLiteral("Выполнить"), MainMenu);
    InsertMenu(MainMenu, 1, RunMenu);
}

void TfmDeveloperC::ShowPanel(TPanel* panel, bool shown, int defaultExtent) {
    // When showing, an extent below three splitter thicknesses is reset to the default so the
    // panel does not reappear too thin to see. Hiding keeps the extent.
    if (shown && Align()->Extent(panel) < TSplitter::DefaultThickness * 3)
        Align()->SetExtent(panel, defaultExtent);
    panel->setVisible(shown);
    Align()->Realign();
}

// TfmDeveloperD -------------------------------------------------------------------

void TfmDeveloperD::DoCreate() {
    TfmDeveloperC::DoCreate();
    BottomPages = new QTabWidget(MessagesPanel);
    // Tabs drawn along the bottom of the messages panel.
    BottomPages->setTabPosition(QTabWidget::South);
    BottomPages->setAccessibleName(QStringLiteral("Output pages"));
    MessagesPanel->Align()->AddWidget(BottomPages, TAlign::Client);
    // The three pages are made through AddBottomPage, and their tab order is the call order.
    MessagesPage = AddBottomPage(PageKindTool, "Сообщения");
    LogsPage = AddBottomPage(PageKindTool, "Логи");
    CommandsPage = AddBottomPage(PageKindTool, "Команды");
}

QWidget* TfmDeveloperD::AddBottomPage(int, const std::string& caption) {
    auto* page = new QWidget(BottomPages);
    BottomPages->addTab(page, QString::fromStdString(kiv::NarrowText(caption)));
    return page;
}

// TfmDeveloperLog -----------------------------------------------------------------

void TfmDeveloperLog::DoCreate() {
    TfmDeveloperD::DoCreate();
    LogTreeControl = kiv::Make<TLogControl>(LogsPage);
    // The Result of Initialize is fetched and then discarded.
    LogTreeControl->Initialize().get();
    MessagesBar = new TLogFilterBar(MessagesPage);
    // The memo comes with a later level: it is looked up when the bar needs it.
    new TMemoFilter(MessagesBar, [page = QPointer<QWidget>(MessagesPage)]() -> QPlainTextEdit* {
        return page ? page->findChild<QPlainTextEdit*>(QString(), Qt::FindDirectChildrenOnly)
                    : nullptr;
    });
    // The bars take no room until asked for: this finds them without the keys.
    ShowBarButton = new QToolButton(BottomPages);
    ShowBarButton->setText(QString::fromUtf8(TextShowBar));
    ShowBarButton->setToolTip(QStringLiteral("%1 (%2)").arg(
        QString::fromUtf8(TextShowBar),
        QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText)));
    ShowBarButton->setAutoRaise(true);
    ShowBarButton->setFocusPolicy(Qt::NoFocus);
    BottomPages->setCornerWidget(ShowBarButton, Qt::BottomRightCorner);
    connect(ShowBarButton, &QToolButton::clicked, this, [this] {
        kiv::ui::Guarded(this, [this] {
            if (TLogFilterBar* bar = BarInFront())
                bar->StartFind();
        });
    });
    // The button is enabled only while the current tab has a filter bar. It runs on every tab
    // change and once now for the initial tab.
    auto follow = [this] { ShowBarButton->setEnabled(BarInFront() != nullptr); };
    connect(BottomPages, &QTabWidget::currentChanged, ShowBarButton, follow);
    follow();
}

TLogFilterBar* TfmDeveloperLog::BarInFront() const {
    // Messages page gives MessagesBar; Logs page gives the log control's bar once that control
    // exists; any other page, including the commands page, gives null.
    const QWidget* page = BottomPages->currentWidget();
    if (page == MessagesPage)
        return MessagesBar;
    if (page == LogsPage && LogTreeControl)
        return LogTreeControl->Bar;
    return nullptr;
}
