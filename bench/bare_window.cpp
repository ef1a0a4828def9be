// The baseline of the start-up benchmark: a bare Qt Widgets program with the
// same kinds of widgets as the workbench's window (menu bar, trees, a grid,
// tab pages, plain-text editors, splitters, tool buttons, a progress and a
// status bar), shown, and nothing else: no configuration, no log, no core.

#include <QApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    auto* layout = new QVBoxLayout(&window);
    auto* menu = new QMenuBar(&window);
    for (const char* title : {"File", "Вид", "Core", "Выполнить", "?"})
        menu->addMenu(QString::fromUtf8(title))->addAction(QStringLiteral("Item"));
    layout->setMenuBar(menu);

    auto* buttons = new QWidget(&window);
    auto* buttonsLayout = new QHBoxLayout(buttons);
    for (const char* text : {"Run", "Stop"}) {
        auto* button = new QToolButton(buttons);
        button->setText(QString::fromUtf8(text));
        buttonsLayout->addWidget(button);
    }
    layout->addWidget(buttons);

    auto* vertical = new QSplitter(Qt::Vertical, &window);
    auto* horizontal = new QSplitter(Qt::Horizontal, vertical);
    auto* left = new QSplitter(Qt::Vertical, horizontal);
    auto* tree = new QTreeWidget(left);
    tree->setHeaderHidden(true);
    auto* group = new QTreeWidgetItem(QStringList(QStringLiteral("Без группы")));
    tree->addTopLevelItem(group);
    group->addChild(new QTreeWidgetItem(QStringList(QStringLiteral("Module"))));
    auto* grid = new QTableWidget(2, 2, left);
    (void)grid;
    auto* centre = new QTabWidget(horizontal);
    for (const char* title : {"Example1", "Reason"}) {
        auto* code = new QPlainTextEdit(centre);
        code->setPlainText(QStringLiteral("<program name=\"Example\">\n</program>"));
        centre->addTab(code, QString::fromUtf8(title));
    }
    centre->addTab(new QTreeWidget(centre), QStringLiteral("Frames"));
    new QWidget(horizontal); // the tools panel
    auto* bottom = new QTabWidget(vertical);
    bottom->addTab(new QPlainTextEdit(bottom), QStringLiteral("Сообщения"));
    bottom->addTab(new QTreeWidget(bottom), QStringLiteral("Логи"));
    for (const char* title : {"Команды", "Chat", "Tasks"})
        bottom->addTab(new QPlainTextEdit(bottom), QString::fromUtf8(title));
    layout->addWidget(vertical);

    layout->addWidget(new QProgressBar(&window));
    auto* status = new QStatusBar(&window);
    status->showMessage(QStringLiteral("Ready"));
    layout->addWidget(status);

    window.resize(640, 420);
    window.show();
    return QApplication::exec();
}
