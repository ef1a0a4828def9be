// The layout chain of the main window: regions, splitters, pages, menus and the
// panel sizes kept in the configuration section.

#include "uiTestSupport.h"

#include "fDeveloper.h"
#include "unXml3.h"

#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Forms are released through FreeForm rather than by deleting them directly.
struct FormDeleter {
    void operator()(TKivForm* form) const { form->FreeForm(); }
};
template <class T> using FormPtr = std::unique_ptr<T, FormDeleter>;

// The texts of the bar's top-level actions, in the order they were added.
QStringList MenuTitles(const QMenuBar* bar) {
    QStringList titles;
    for (const QAction* action : bar->actions())
        titles << action->text();
    return titles;
}

TEST(Layout, FreshWindowHasTheBuiltInLayout) {
    FormPtr<TfmDeveloperLog> form(CreateForm<TfmDeveloperLog>());
    form->show();
    ASSERT_TRUE(WaitExposed(form.get()));
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    EXPECT_EQ(form->size(), QSize(640, 420));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Developer"));
    EXPECT_EQ(form->ButtonsPanel->height(), 30);
    EXPECT_EQ(form->MessagesPanel->height(), 70);
    EXPECT_EQ(form->ObjectsPanel->width(), 100);
    EXPECT_EQ(form->ToolsPanel->width(), 100);
    // The object tree takes half the objects panel's height.
    EXPECT_EQ(form->ObjectTree->height(), form->ObjectsPanel->height() / 2);

    // Top to bottom: menu, top panel, its splitter ... bottom splitter, bottom
    // panel, status bar at the very bottom.
    EXPECT_EQ(form->MainMenu->y(), 0);
    // geometry().bottom() is the last pixel row a widget covers, so +1 means each region starts
    // right under the one before it.
    EXPECT_EQ(form->ButtonsPanel->y(), form->MainMenu->geometry().bottom() + 1);
    EXPECT_EQ(form->ButtonsSplitter->y(), form->ButtonsPanel->geometry().bottom() + 1);
    EXPECT_EQ(form->MessagesSplitter->geometry().bottom() + 1, form->MessagesPanel->y());
    EXPECT_EQ(form->MessagesPanel->geometry().bottom() + 1, form->StatusBar->y());
    EXPECT_EQ(form->StatusBar->geometry().bottom(), form->height() - 1);
    // Left to right: left panel, splitter, centre, splitter, right panel.
    EXPECT_EQ(form->ObjectsSplitter->x(), form->ObjectsPanel->geometry().right() + 1);
    EXPECT_EQ(form->CentrePanel->x(), form->ObjectsSplitter->geometry().right() + 1);
    EXPECT_EQ(form->ToolsSplitter->geometry().right() + 1, form->ToolsPanel->x());
    EXPECT_EQ(form->ToolsPanel->geometry().right(), form->width() - 1);

    EXPECT_EQ(form->ProgressBar->height(), 6);
    EXPECT_EQ(form->ProgressBar->maximum(), 255);
    EXPECT_EQ(form->ObjectProperties->rowCount(), 0);
    EXPECT_EQ(MenuTitles(form->MainMenu), (QStringList{"Вид", "Выполнить", "?"}));
    EXPECT_EQ(form->HelpMenu->actions().at(0)->text(), QStringLiteral("Помощь"));
    EXPECT_EQ(form->HelpMenu->actions().at(1)->text(), QStringLiteral("О программе..."));
    // No Run item exists at this level, though the "Выполнить" menu title is present.
    EXPECT_EQ(form->RunItem, nullptr);
    EXPECT_EQ(form->BottomPages->tabPosition(), QTabWidget::South);
    EXPECT_EQ(TabTexts(form->BottomPages), (QStringList{"Сообщения", "Логи", "Команды"}));
}

TEST(Layout, PagesAreAddedFromTheLevelThatHasTheirPageControl) {
    FormPtr<TfmDeveloperA> levelA(CreateForm<TfmDeveloperA>());
    // Level A has neither page control, so both adds return null instead of a page.
    EXPECT_EQ(levelA->AddCentrePage(TfmDeveloper::PageKindCode, "x"), nullptr);
    EXPECT_EQ(levelA->AddBottomPage(TfmDeveloper::PageKindTool, "x"), nullptr);

    FormPtr<TfmDeveloperD> levelD(CreateForm<TfmDeveloperD>());
    QWidget* page = levelD->AddBottomPage(TfmDeveloper::PageKindTool, "Chat");
    ASSERT_NE(page, nullptr);
    // A new bottom page goes after the three built-in ones, at index 3.
    EXPECT_EQ(TabTexts(levelD->BottomPages), (QStringList{"Сообщения", "Логи", "Команды", "Chat"}));
    EXPECT_EQ(levelD->BottomPages->widget(3), page);
    levelD->AddCentrePage(TfmDeveloper::PageKindCode, "A");
    levelD->AddCentrePage(TfmDeveloper::PageKindCode, "B");
    EXPECT_EQ(TabTexts(levelD->CentrePages), (QStringList{"A", "B"}));
}

TEST(Layout, SplitterDoubleClickTogglesItsPanel) {
    FormPtr<TfmDeveloperD> form(CreateForm<TfmDeveloperD>());
    form->show();
    ASSERT_TRUE(WaitExposed(form.get()));
    const int centreTop = form->CentrePanel->y();
    // A double-click hides only the panel. The splitter stays so that the next double-click can
    // bring the panel back.
    QTest::mouseDClick(form->ButtonsSplitter, Qt::LeftButton);
    EXPECT_TRUE(form->ButtonsPanel->isHidden());
    EXPECT_FALSE(form->ButtonsSplitter->isHidden());
    // The centre moves up by the 30 pixels of the hidden buttons panel.
    EXPECT_EQ(form->CentrePanel->y(), centreTop - 30);
    QTest::mouseDClick(form->ButtonsSplitter, Qt::LeftButton);
    EXPECT_FALSE(form->ButtonsPanel->isHidden());
    EXPECT_EQ(form->CentrePanel->y(), centreTop);

    QTest::mouseDClick(form->ToolsSplitter, Qt::LeftButton);
    EXPECT_TRUE(form->ToolsPanel->isHidden());
    // With the tools panel hidden, the centre reaches the splitter directly.
    EXPECT_EQ(form->CentrePanel->geometry().right() + 1, form->ToolsSplitter->x());
}

TEST(Layout, DraggingASplitterResizesItsPanel) {
    FormPtr<TfmDeveloperD> form(CreateForm<TfmDeveloperD>());
    form->show();
    ASSERT_TRUE(WaitExposed(form.get()));
    QWidget* splitter = form->ObjectsSplitter;
    QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(1, 10));
    // The move is sent as an event with the left button held, so the splitter sees a drag from x=1
    // to x=41.
    QMouseEvent move(QEvent::MouseMove, QPointF(41, 10), splitter->mapToGlobal(QPointF(41, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(splitter, &move);
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(41, 10));
    // A 40-pixel drag takes the panel from its built-in 100 to 140.
    EXPECT_EQ(form->ObjectsPanel->width(), 140);
}

TEST(Layout, PanelSizesSurviveARestart) {
    const kiv::Ptr<IXMLNode> section = NewFormSection();
    {
        FormPtr<TfmDeveloperD> form(CreateForm<TfmDeveloperD>());
        form->Configs = section;
        ASSERT_TRUE(form->LoadConfigs({}).get());
        form->Align()->SetExtent(form->ObjectsPanel, 150);
        form->Align()->SetExtent(form->ToolsPanel, 80);
        form->Align()->SetExtent(form->ButtonsPanel, 44);
        form->Align()->SetExtent(form->MessagesPanel, 120);
        form->ObjectsPanel->Align()->SetExtent(form->ObjectTree, 60);
        form->ObjectProperties->setColumnWidth(0, 77);
        ASSERT_TRUE(form->SaveConfigs({}).get());
    }
    const std::pair<const char*, int> written[] = {
        {"ObjectsWidth", 150},        {"ToolWidth", 80},
        {"ButtonsHeight", 44},        {"MessagesHeight", 120},
        {"ObjectTreeViewHeight", 60}, {"ObjectPropertyCol0Width", 77}};
    for (const auto& [key, value] : written)
        EXPECT_EQ(TKivXmlNode::ReadIntegerDef(section, key, -1), value) << key;

    FormPtr<TfmDeveloperD> form(CreateForm<TfmDeveloperD>());
    form->Configs = section;
    ASSERT_TRUE(form->LoadConfigs({}).get());
    form->show();
    ASSERT_TRUE(WaitExposed(form.get()));
    EXPECT_EQ(form->ObjectsPanel->width(), 150);
    EXPECT_EQ(form->ToolsPanel->width(), 80);
    EXPECT_EQ(form->ButtonsPanel->height(), 44);
    EXPECT_EQ(form->MessagesPanel->height(), 120);
    EXPECT_EQ(form->ObjectTree->height(), 60);
    EXPECT_EQ(form->ObjectProperties->columnWidth(0), 77);
}

TEST(Layout, ZeroWidthHidesAPanelUntilTheNextStart) {
    const kiv::Ptr<IXMLNode> section = NewFormSection();
    // 0 and -5 hide their panels. "wide" is not a number, so the built-in 100 stays.
    TKivXmlNode::WriteInteger(section, "ObjectsWidth", 0);
    TKivXmlNode::WriteInteger(section, "MessagesHeight", -5);
    TKivXmlNode::WriteString(section, "ToolWidth", "wide");
    FormPtr<TfmDeveloperD> form(CreateForm<TfmDeveloperD>());
    form->Configs = section;
    ASSERT_TRUE(form->LoadConfigs({}).get());
    EXPECT_TRUE(form->ObjectsPanel->isHidden());
    EXPECT_TRUE(form->MessagesPanel->isHidden());
    EXPECT_FALSE(form->ToolsPanel->isHidden());
    EXPECT_EQ(form->Align()->Extent(form->ToolsPanel), 100);
    ASSERT_TRUE(form->SaveConfigs({}).get());
    // Hidden panels are saved at their built-in sizes, 100 and 70, so they show again at the next
    // start.
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(section, "ObjectsWidth", -1), 100);
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(section, "MessagesHeight", -1), 70);
}

} // namespace
