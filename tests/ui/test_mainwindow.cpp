// The main window as the program runs it: its start in an empty folder, the
// modules tree, help, demo, runs of the code tabs, tasks without a core, and
// its placement across restarts.

#include "uiTestSupport.h"

#include "LogReader.h"
#include "StallMeter.h"
#include "aiChatControl.h"
#include "aiInterpretator.h"
#include "fDialog.h"
#include "unCodec1251.h"
#include "unDocuments.h"
#include "unMemo.h"
#include "unModulesControl.h"
#include "unXml3.h"
#include "zemProgramDeveloper.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The items' texts without their mnemonics.
QStringList ItemTexts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions)
        texts << QString(action->text()).remove(u'&');
    return texts;
}

// The tree as "group: child, child" lines.
QStringList TreeGroups(const QTreeWidget* tree) {
    QStringList groups;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* group = tree->topLevelItem(i);
        QStringList children;
        for (int c = 0; c < group->childCount(); ++c)
            children << group->child(c)->text(0);
        groups << group->text(0) + ": " + children.join(", ");
    }
    return groups;
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        RecordedErrors().clear();
        kiv::RandSeed() = 0;
    }
    void TearDown() override { Close(); }

    TfmDeveloperZem* Open() { return window = OpenMainWindow(); }
    void Close() { CloseMainWindow(window); }

    // The run command, and the wait until its reports are all in the log:
    // the walk runs on a worker thread.
    void RunAndWait() {
        window->RunItem->trigger();
        WaitForRun();
    }
    void WaitForRun() {
        WaitUntil([&] { return !window->Running(); }, 120000);
        ASSERT_FALSE(window->Running()) << "the run did not end";
    }

    // The bodies of the log file's lines (what follows the category).
    std::vector<std::string> LogBodies() const {
        return zemtest::ReadLogBodies(home.File("Logs/" + BaseName() + ".log").toStdString());
    }

    void WriteFile(const QString& relative, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(home.File(relative)).path());
        QFile file(home.File(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    THomeFolder home;
    TfmDeveloperZem* window = nullptr;
};

TEST_F(MainWindow, StartsWithItsPagesMenusAndTree) {
    Open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Example1 — Zem_Developer"));
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    EXPECT_EQ(window->size(), QSize(640, 420));
    EXPECT_EQ(ItemTexts(window->MainMenu->actions()),
              (QStringList{"File", "Вид", "Core", "Выполнить", "?"}));
    EXPECT_EQ(ItemTexts(window->FileMenu->actions()),
              (QStringList{"Create", "Open", "Save", "Save As…", "Save All", "Close", "", "Recent",
                           "", "Quit"}));
    EXPECT_EQ(ItemTexts(window->Modules->CoreMenu->actions()),
              (QStringList{"Connect", "Disconnect"}));
    // "Demo", then the run's commands, each with its key.
    EXPECT_EQ(
        ItemTexts(window->RunMenu->actions()),
        (QStringList{"Demo", "", "Run", "Шаг", "Выполнить до курсора", "Stop", "Точка останова"}));
    EXPECT_EQ(ItemTexts(window->HelpMenu->actions()), (QStringList{"Помощь", "О программе..."}));
    ASSERT_NE(window->RunItem, nullptr);
    EXPECT_EQ(window->RunItem->text(), QStringLiteral("Run"));

    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Example1", "Reason", "Frames"}));
    EXPECT_EQ(TabTexts(window->BottomPages),
              (QStringList{"Сообщения", "Логи", "Команды", "Chat", "Tasks", "Problems"}));
    EXPECT_EQ(window->CommandsControl->Sheet, window->CommandsPage);
    EXPECT_EQ(window->GreetingMemo->Lines(), (std::vector<std::string>{"Рад видеть тебя здесь."}));
    EXPECT_EQ(TreeGroups(window->ObjectTree),
              (QStringList{"Без группы: ", "События: Старт программы, Успешный старт программы"}));

    ASSERT_EQ(window->Documents->CodeTabs.size(), 2u);
    const std::vector<std::string> example = *window->Documents->CodeTabs[0]->GetLines();
    ASSERT_EQ(example.size(), 20u);
    EXPECT_EQ(example[0], "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>");
    EXPECT_EQ(example[4], "    Создан:        23.10.2006");
    EXPECT_EQ(example[19], "</program>");
    const std::vector<std::string> reason = *window->Documents->CodeTabs[1]->GetLines();
    ASSERT_EQ(reason.size(), 30u);
    EXPECT_EQ(reason[2],
              "    <property name=\"Tasks\" description=\"Список заданий для выполнения\" />");

    // Only what was reported after the tree joined the log is in it.
    const QString first = window->LogTreeControl->Tree
                              ->topLevelItem(window->LogTreeControl->Tree->topLevelItemCount() - 1)
                              ->text(0);
    EXPECT_FALSE(first.contains(QStringLiteral("Инициализация программы")));
    // The tree joins after the program's second link to the core, so none of
    // the link's lines reach it.
    for (int i = 0; i < window->LogTreeControl->Tree->topLevelItemCount(); ++i) {
        const QString line = window->LogTreeControl->Tree->topLevelItem(i)->text(0);
        EXPECT_FALSE(line.contains(QStringLiteral("Соединение с ядром"))) << line.toStdString();
    }
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(MainWindow, RefreshLeavesOnlyTheModulesGroup) {
    Open();
    window->RefreshItem->trigger();
    window->RefreshItem->trigger();
    EXPECT_EQ(TreeGroups(window->ObjectTree), (QStringList{"Без группы: "}));
}

TEST_F(MainWindow, FamilyModulesAreListedAndGapsSkipped) {
    WriteFile("Configs/Zem.config",
              "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<Config><Modules>"
              "<Count>3</Count><Module0><Name>Core</Name></Module0>"
              "<Module2><Name>" +
                  QByteArray::fromStdString(kiv::Utf8ToCp1251("Агент")) +
                  "</Name></Module2></Modules></Config>");
    Open();
    EXPECT_EQ(TreeGroups(window->ObjectTree).at(0), QStringLiteral("Без группы: Core, Агент"));
    window->RefreshItem->trigger();
    EXPECT_EQ(TreeGroups(window->ObjectTree), (QStringList{"Без группы: Core, Агент"}));
    EXPECT_TRUE(QFile::exists(home.File("Configs/" + BaseName() + "_Zem.config")));
}

TEST_F(MainWindow, HelpTwiceGivesOneTab) {
    Open();
    window->HelpItem->trigger();
    EXPECT_EQ(TabTexts(window->CentrePages), (QStringList{"Example1", "Reason", "Frames", "Help"}));
    EXPECT_EQ(window->CentrePages->currentWidget(), window->HelpControl->Sheet);
    const std::vector<std::string> help = window->HelpControl->Memo->Lines();
    ASSERT_EQ(help.size(), 46u);
    EXPECT_EQ(help[0], std::string(43, '='));
    EXPECT_EQ(help[1], "Справка по работе с программой Zem_Developer");
    EXPECT_EQ(help[45], "");

    window->CentrePages->setCurrentIndex(2);
    window->HelpItem->trigger();
    EXPECT_EQ(window->CentrePages->count(), 4);
    EXPECT_EQ(window->CentrePages->currentIndex(), 2); // not brought forward
    EXPECT_EQ(window->HelpControl->Memo->LineCount(), 46);
}

TEST_F(MainWindow, RunningExample1ReportsItsSixElements) {
    Open();
    window->CentrePages->setCurrentIndex(0);
    const std::size_t before = LogBodies().size();
    const int treeBefore = window->LogTreeControl->Tree->topLevelItemCount();
    RunAndWait();

    // Six reports and the run's summary.
    const std::vector<std::string> bodies = LogBodies();
    ASSERT_EQ(bodies.size(), before + 7);
    const std::vector<std::string> reports(bodies.begin() + static_cast<long>(before),
                                           bodies.end() - 1);
    EXPECT_EQ(bodies.back().rfind("Выполнение завершено: элементов 6, время ", 0), 0u)
        << bodies.back();
    EXPECT_EQ(reports[0], "Выполняем программу \"ExampleProgram\"");
    EXPECT_EQ(reports[1].rfind("Выполняем не известный элемент \"comment\" \"#13#10    ---", 0),
              0u);
    EXPECT_NE(reports[1].find("#255"), std::string::npos);
    EXPECT_EQ(reports[2], "Выполняем не известный элемент \"class\" \"\"");
    EXPECT_EQ(reports[3], "Выполняем не известный элемент \"method\" \"\"");
    EXPECT_EQ(reports[4], "Выполняем не известный элемент \"call\" \"\"");
    EXPECT_EQ(reports[5], "Выполняем не известный элемент \"param\" \"Hello World!\"");

    QTreeWidget* tree = window->LogTreeControl->Tree;
    ASSERT_EQ(tree->topLevelItemCount(), treeBefore + 7);
    EXPECT_TRUE(tree->topLevelItem(1)->text(0).endsWith(
        QStringLiteral("[I] Gen: Выполняем не известный элемент \"param\" \"Hello World!\"")));
    EXPECT_TRUE(tree->topLevelItem(6)->text(0).endsWith(
        QStringLiteral("[I] Gen: Выполняем программу \"ExampleProgram\"")));

    // A second run runs the page text again.
    RunAndWait();
    EXPECT_EQ(LogBodies().size(), before + 14);
}

TEST_F(MainWindow, RunningOnAnotherTabDoesNothing) {
    Open();
    window->CentrePages->setCurrentIndex(2); // "Frames"
    const std::size_t before = LogBodies().size();
    RunAndWait();
    window->HelpItem->trigger(); // "Help" becomes the active tab
    RunAndWait();
    EXPECT_EQ(LogBodies().size(), before);
    EXPECT_EQ(window->Interpreter, nullptr);
    EXPECT_EQ(window->Documents->CurrentCodeTab(), nullptr);
}

TEST_F(MainWindow, AProgramThatIsNotWellFormedIsShownAndLogged) {
    Open();
    window->CentrePages->setCurrentIndex(1);
    window->Documents->CodeTabs[1]->Memo->ClearLines();
    window->Documents->CodeTabs[1]->SetCodeText("<program name=\"broken\">");
    RunAndWait();
    ASSERT_EQ(RecordedErrors().size(), 1u);
    const std::vector<std::string> bodies = LogBodies();
    ASSERT_GE(bodies.size(), 2u);
    // The log keeps the parser's words (the run's summary follows); the box
    // says where, in plain words.
    const std::string& error = bodies[bodies.size() - 2];
    EXPECT_NE(error.find("(line 2, column 1)"), std::string::npos) << error;
    EXPECT_EQ(bodies.back().rfind("Выполнение прервано ошибкой: ", 0), 0u) << bodies.back();
    EXPECT_TRUE(RecordedErrors()[0].startsWith(
        QStringLiteral("Программа не является правильным XML: строка 2, столбец 1: ")))
        << RecordedErrors()[0].toStdString();

    // The program goes on: the other tab still runs.
    window->CentrePages->setCurrentIndex(0);
    RunAndWait();
    EXPECT_EQ(LogBodies().size(), bodies.size() + 7);
}

// A program of one "program" element with count elements "e", a hundred to a
// line (SetCodeText starts a line at each character 0).
std::string ManyElements(int count) {
    std::string text = "<program name=\"Many\">";
    for (int i = 0; i < count; ++i) {
        if (i % 100 == 0)
            text += '\0';
        text += "<e>" + std::to_string(i) + "</e>";
    }
    return text + '\0' + "</program>";
}

const std::string ElementPrefix = "Выполняем не известный элемент \"e\" \"";

std::string ElementReport(int i) {
    return ElementPrefix + std::to_string(i) + "\"";
}

TEST_F(MainWindow, ALongRunLeavesTheWindowLiveAndStops) {
    Open();
    window->CentrePages->setCurrentIndex(1);
    window->Documents->CodeTabs[1]->Memo->ClearLines();
    window->Documents->CodeTabs[1]->SetCodeText(ManyElements(200000));
    const std::size_t before = LogBodies().size();
    EXPECT_EQ(window->StopCommand()->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F9));
    EXPECT_FALSE(window->StopCommand()->isEnabled());

    window->RunItem->trigger();
    // The command came back before the walk ended: the walk is elsewhere.
    ASSERT_TRUE(window->Running());
    EXPECT_FALSE(window->RunItem->isEnabled());
    EXPECT_TRUE(window->StopCommand()->isEnabled());
    window->RunItem->trigger(); // a second run now is ignored
    WaitUntil([&] { return window->LogTreeControl->Lines.size() >= 100; }, 60000);
    window->StopCommand()->trigger();
    WaitForRun();

    // The log keeps its last two files, which the run may have filled more
    // than once: its lines in them follow one another to the stop.
    std::vector<std::string> bodies =
        zemtest::ReadLogBodies(home.File("Logs/" + BaseName() + ".log.old").toStdString());
    const std::vector<std::string> current = LogBodies();
    bodies.insert(bodies.end(), current.begin(), current.end());
    auto line = std::find(bodies.begin(), bodies.end(), "Выполняем программу \"Many\"");
    int next = 0;
    if (line == bodies.end()) {
        // Its start has gone with an older file.
        line = std::find_if(bodies.begin(), bodies.end(), [](const std::string& body) {
            return body.rfind(ElementPrefix, 0) == 0;
        });
        ASSERT_NE(line, bodies.end());
        next = std::stoi(line->substr(ElementPrefix.size()));
    } else {
        EXPECT_EQ(line - bodies.begin(), static_cast<long>(before));
        ++line;
    }
    ASSERT_LT(line + 1, bodies.end());
    // The stop's line, then the summary.
    EXPECT_EQ(bodies[bodies.size() - 2], "Выполнение программы остановлено");
    EXPECT_EQ(bodies.back().rfind("Выполнение остановлено: элементов ", 0), 0u) << bodies.back();
    for (; line + 2 < bodies.end(); ++line, ++next)
        ASSERT_EQ(*line, ElementReport(next)) << "line " << line - bodies.begin();
    EXPECT_LT(next, 200000) << "the run ended before the stop";
    EXPECT_TRUE(window->RunItem->isEnabled());
    EXPECT_FALSE(window->StopCommand()->isEnabled());

    // The window runs again afterwards.
    window->CentrePages->setCurrentIndex(0);
    RunAndWait();
    EXPECT_EQ(LogBodies().size(), current.size() + 7);
}

TEST_F(MainWindow, TheLogFileReceivesEveryReportInOrder) {
    Open();
    window->CentrePages->setCurrentIndex(1);
    window->Documents->CodeTabs[1]->Memo->ClearLines();
    // More than the tree keeps, and enough to rotate the log file once.
    window->Documents->CodeTabs[1]->SetCodeText(ManyElements(12000));
    RunAndWait();
    const std::string log = home.File("Logs/" + BaseName() + ".log").toStdString();
    std::vector<std::string> bodies = zemtest::ReadLogBodies(log + ".old");
    ASSERT_FALSE(bodies.empty()) << "the log file did not rotate";
    for (const std::string& body : zemtest::ReadLogBodies(log))
        bodies.push_back(body);
    const auto first = std::find(bodies.begin(), bodies.end(), "Выполняем программу \"Many\"");
    ASSERT_NE(first, bodies.end());
    ASSERT_EQ(bodies.end() - first, 12002); // the reports and the summary
    for (int i = 0; i < 12000; ++i)
        ASSERT_EQ(first[1 + i], ElementReport(i));
    EXPECT_EQ(bodies.back().rfind("Выполнение завершено: элементов 12001, время ", 0), 0u);
    // The tree shows the newest lines at the top, at most as many as it keeps.
    QTreeWidget* tree = window->LogTreeControl->Tree;
    EXPECT_LE(tree->topLevelItemCount(), TLogControl::MaxLines + 1);
    EXPECT_TRUE(
        tree->topLevelItem(1)->text(0).endsWith(QString::fromStdString(ElementReport(11999))));
    EXPECT_TRUE(
        tree->topLevelItem(2)->text(0).endsWith(QString::fromStdString(ElementReport(11998))));
}

TEST_F(MainWindow, TheLongestStallDoesNotGrowWithTheProgram) {
    Open();
    window->CentrePages->setCurrentIndex(1);
    // The longest gap between the ticks of a timer while a run goes on.
    auto longestGap = [this](int elements) {
        window->Documents->CodeTabs[1]->Memo->ClearLines();
        window->Documents->CodeTabs[1]->SetCodeText(ManyElements(elements));
        QTest::qWait(50); // the new text laid out and painted before the clock starts
        zemtest::TStallMeter meter;
        meter.Start();
        RunAndWait();
        meter.Stop();
        return static_cast<qint64>(meter.LongestMs());
    };
    const qint64 small = longestGap(10000);
    const qint64 large = longestGap(100000);
    // Ten times the program: were the walk on this thread, the stall would
    // grow with it.
    EXPECT_LT(large, 4 * small + 250)
        << "10000 elements: " << small << " ms, 100000: " << large << " ms";
}

TEST_F(MainWindow, TasksWithoutACoreAreNotAdded) {
    Open();
    TAITasksControl& tasks = *window->TasksControl;
    window->BottomPages->setCurrentWidget(window->TasksPage);          // its tab clicked
    tasks.InputMemo->insertPlainText(QStringLiteral("собрать отчёт")); // typed

    QTest::keyClick(tasks.InputMemo, Qt::Key_Return);
    EXPECT_EQ(tasks.OutputMemo->Line(0), "собрать отчёт");
    // The page says the answer and why under the echo, in sight.
    ASSERT_GE(tasks.OutputMemo->LineCount(), 3);
    EXPECT_EQ(tasks.OutputMemo->Line(1), "Задание не добавлено");
    EXPECT_EQ(tasks.OutputMemo->Line(2).rfind("Причина: ", 0), 0u) << tasks.OutputMemo->Line(2);
    QApplication::processEvents();
    const QRect shown = tasks.OutputMemo->viewport()->rect();
    for (int line = 0; line < 3; ++line) {
        QTextCursor at(tasks.OutputMemo->document()->findBlockByNumber(line));
        EXPECT_TRUE(shown.contains(tasks.OutputMemo->cursorRect(at))) << "line " << line;
    }
    const std::vector<std::string> bodies = LogBodies();
    ASSERT_GE(bodies.size(), 3u);
    EXPECT_EQ(bodies[bodies.size() - 3], "Добавляем задание \"собрать отчёт\"");
    EXPECT_EQ(bodies[bodies.size() - 2], "Задание не добавлено");
    // Why, on the line after it (the bus is still being reached, or is not there).
    EXPECT_EQ(bodies.back().rfind("Причина: ", 0), 0u) << bodies.back();
    EXPECT_EQ(window->AddTask("x"), -1);
    const std::vector<std::string> attached = LogBodies();
    EXPECT_NE(
        std::find(attached.begin(), attached.end(), "Присоединение к объекту работы с заданиями"),
        attached.end());
}

TEST_F(MainWindow, WithoutABusTheStatusBarSaysSoAndConnectTellsWhy) {
    Open();
    const QString noBus = QStringLiteral("Ядро: нет шины D-Bus");
    ASSERT_TRUE(WaitUntil([&] { return window->Modules->StatusLabel()->text() == noBus; }, 5000))
        << window->Modules->StatusLabel()->text().toStdString();
    EXPECT_TRUE(window->Modules->ConnectItem->isEnabled());
    EXPECT_FALSE(window->Modules->DisconnectItem->isEnabled());
    EXPECT_EQ(window->ProgressBar->value(), 0);

    window->Modules->ConnectItem->trigger();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !LogBodies().empty() && LogBodies().back() == "Нет соединения с шиной D-Bus";
        },
        5000));
    EXPECT_EQ(window->Modules->StatusLabel()->text(), noBus);
    EXPECT_TRUE(RecordedErrors().empty());
}

TEST_F(MainWindow, ChatAnswersAFreshRun) {
    Open();
    window->ChatControl->ProcessLine("привет", -1);
    window->ChatControl->ProcessLine("как дела", -1);
    const std::vector<std::string> expected = {"--> как дела", "--> привет", "<-- Здоровеньки",
                                               "<-- %u! Не валяй дуpака!"};
    EXPECT_EQ(window->ChatControl->OutputMemo->Lines(), expected);
}

TEST_F(MainWindow, DemoShowsItsPromptModally) {
    Open();
    std::vector<std::string> shown;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TfmDialogMemoInput*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = dialog->TextMemo->Lines();
        QTest::mouseClick(dialog->OkButton, Qt::LeftButton);
    });
    window->DemoItem->trigger();
    EXPECT_EQ(shown, (std::vector<std::string>{TfmDeveloperZem::TextDemo}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindow, PlacementAndPanelSizesSurviveARestart) {
    Open();
    window->move(40, 50);
    window->resize(800, 560);
    window->Align()->SetExtent(window->MessagesPanel, 150);
    window->Align()->SetExtent(window->ObjectsPanel, 0);
    window->ObjectsPanel->Align()->SetExtent(window->ObjectTree, 90);
    window->Align()->Realign();
    QTest::mouseDClick(window->ToolsSplitter, Qt::LeftButton); // not kept as such
    Close();

    TKivXmlDocument opener(home.File("Configs/" + BaseName() + ".config").toStdString(), "Config");
    opener.Open();
    const kiv::Ptr<IXMLNode> root = opener.Document->DocumentElement();
    EXPECT_EQ(root->NodeName(), "Config");
    const kiv::Ptr<IXMLNode> form = root->FindElement("FormMain");
    ASSERT_TRUE(form);
    EXPECT_TRUE(root->FindElement("Tasks"));
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(form, "Width", 0), 800);
    EXPECT_EQ(TKivXmlNode::ReadStringDef(form, "Caption", ""), "Zem_Developer");
    EXPECT_EQ(TKivXmlNode::ReadStringDef(form, "Visible", ""), "false");

    Open();
    EXPECT_EQ(window->pos(), QPoint(40, 50));
    EXPECT_EQ(window->size(), QSize(800, 560));
    // Shown as kept, unless that is less than the pages' least lines.
    EXPECT_EQ(window->Align()->Extent(window->MessagesPanel), 150);
    EXPECT_EQ(window->MessagesPanel->height(), std::max(150, window->BottomPanelLeast()));
    EXPECT_TRUE(window->ObjectsPanel->isHidden());
    EXPECT_FALSE(window->ToolsPanel->isHidden());
    EXPECT_EQ(window->ObjectsPanel->Align()->Extent(window->ObjectTree), 90);
}

TEST_F(MainWindow, MaximizedWindowRestartsMaximizedOverItsNormalBounds) {
    Open();
    window->move(20, 30);
    window->resize(700, 500);
    Close();
    Open();
    window->showMaximized();
    WaitUntil([&] { return window->size() != QSize(700, 500); }); // the maximized bounds came
    Close();
    Open();
    EXPECT_TRUE(window->isMaximized());
    window->showNormal();
    WaitUntil([&] { return window->pos() == QPoint(20, 30) && window->size() == QSize(700, 500); });
    EXPECT_EQ(window->pos(), QPoint(20, 30));
    EXPECT_EQ(window->size(), QSize(700, 500));
}

// It follows the active tab's name in the title, and is kept as it is.
TEST_F(MainWindow, StoredCaptionReplacesTheBuiltInOne) {
    WriteFile("Configs/" + BaseName() + ".config",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Config><FormMain>"
              "<Caption>Стол</Caption></FormMain></Config>");
    Open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Example1 — Стол"));
    window->CentrePages->setCurrentIndex(window->CentrePages->count() - 1); // "Frames"
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Стол"));
    window->CentrePages->setCurrentIndex(0);
    Close();
    TKivXmlDocument opener(home.File("Configs/" + BaseName() + ".config").toStdString(), "Config");
    opener.Open();
    const kiv::Ptr<IXMLNode> form = opener.Document->DocumentElement()->FindElement("FormMain");
    EXPECT_EQ(TKivXmlNode::ReadStringDef(form, "Caption", ""), "Стол");
}

// A configuration that cannot be written when the window closes is shown in a
// box, and the log names the step that failed.
TEST_F(MainWindow, ConfigurationNotSavedAtCloseIsShown) {
    Open();
    WriteFile("plain", "a file where a folder should be");
    const std::string file = home.File("plain/x.config").toStdString();
    window->Workbench->Developer->ConfigDocument->SetFileName(file);
    Close();
    const std::string text =
        "The configuration was not saved: Cannot write \"" + file + "\": Not a directory";
    ASSERT_EQ(RecordedErrors().size(), 1u);
    EXPECT_EQ(RecordedErrors()[0].toStdString(), text);
    const std::vector<std::string> bodies = LogBodies();
    EXPECT_NE(std::find(bodies.begin(), bodies.end(),
                        "Ошибка на шаге завершения \"Финализация программы\": " + text),
              bodies.end());
}

} // namespace
