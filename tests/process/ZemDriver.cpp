// Loaded into the built Zem_Developer by the process tests (LD_PRELOAD), so
// that a test can act in the real program as a user would and read what it
// shows. The program knows nothing of it. It serves one request per line on
// the local socket ZEM_TEST_DRIVER and answers one line of JSON:
//
//   state             {"pid", "tabs": [{"caption", "file", "modified",
//                     "readOnly", "length"}], "current", "modal": {"class",
//                     "title", "text", "buttons"} or null, "bars": [texts]}
//   text N            {"text"} of code tab N
//   select N          makes code tab N the current page
//   type TEXT         types TEXT ("\n" for a line break) at the end of the
//                     current code tab
//   action NAME       triggers the window's action captioned NAME (no "&")
//   click NAME        clicks the button NAME in the modal box or in a bar
//   filename PATH     accepts the open file dialog with PATH
//   resize W H        resizes the main window
//   signal N          sends signal N to the program itself
//
// What may open a modal loop (action, click, filename) runs after the answer.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

QString Plain(QString caption) {
    return caption.remove(QLatin1Char('&'));
}

QWidget* MainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("TfmDeveloperZem"))
            return widget;
    return nullptr;
}

struct TCodeTab {
    QTabWidget* Pages = nullptr;
    int Index = -1;
    QPlainTextEdit* Editor = nullptr;
};

// The code tabs in their order on the page control.
QList<TCodeTab> CodeTabs() {
    QList<TCodeTab> tabs;
    QWidget* window = MainWindow();
    if (!window)
        return tabs;
    for (QTabWidget* pages : window->findChildren<QTabWidget*>())
        for (int i = 0; i < pages->count(); ++i)
            for (QPlainTextEdit* editor : pages->widget(i)->findChildren<QPlainTextEdit*>())
                if (editor->inherits("TCodeEditor"))
                    tabs.append({pages, i, editor});
    return tabs;
}

QJsonObject Modal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return {};
    QJsonObject box{{"class", modal->metaObject()->className()}, {"title", modal->windowTitle()}};
    if (auto* message = qobject_cast<QMessageBox*>(modal))
        box["text"] = message->text();
    QJsonArray buttons;
    for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
        if (button->isVisible() && !button->text().isEmpty())
            buttons.append(Plain(button->text()));
    box["buttons"] = buttons;
    return box;
}

// Visible bars of the window (widgets named "...Bar") with their labels' texts.
QJsonArray Bars() {
    QJsonArray bars;
    QWidget* window = MainWindow();
    if (!window)
        return bars;
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (widget->objectName().endsWith(QLatin1String("Bar")) && widget->isVisible()) {
            QStringList texts;
            for (QLabel* label : widget->findChildren<QLabel*>())
                texts << label->text();
            bars.append(widget->objectName() + ": " + texts.join(' '));
        }
    return bars;
}

QJsonObject State() {
    QJsonArray tabs;
    int current = -1;
    const QList<TCodeTab> code = CodeTabs();
    for (int i = 0; i < code.size(); ++i) {
        const TCodeTab& tab = code[i];
        tabs.append(QJsonObject{{"caption", tab.Pages->tabText(tab.Index)},
                                {"file", tab.Pages->tabToolTip(tab.Index)},
                                {"modified", tab.Editor->document()->isModified()},
                                {"readOnly", tab.Editor->isReadOnly()},
                                {"length", tab.Editor->document()->characterCount() - 1}});
        if (tab.Pages->currentIndex() == tab.Index)
            current = i;
    }
    const QJsonObject modal = Modal();
    return {{"pid", static_cast<qint64>(::getpid())},
            {"tabs", tabs},
            {"current", current},
            {"modal", modal.isEmpty() ? QJsonValue() : QJsonValue(modal)},
            {"bars", Bars()}};
}

QAbstractButton* FindButton(const QString& name) {
    QList<QWidget*> places;
    if (QWidget* modal = QApplication::activeModalWidget())
        places << modal;
    else if (QWidget* window = MainWindow())
        places << window;
    for (QWidget* place : places)
        for (QAbstractButton* button : place->findChildren<QAbstractButton*>())
            if (button->isVisible() && Plain(button->text()) == name)
                return button;
    return nullptr;
}

QJsonObject Error(const QString& text) {
    return {{"error", text}};
}

QJsonObject Serve(const QString& line) {
    const QString verb = line.section(' ', 0, 0);
    const QString rest = line.section(' ', 1);
    const QJsonObject ok{{"ok", true}};
    if (verb == "state")
        return State();
    if (verb == "text" || verb == "select") {
        const QList<TCodeTab> tabs = CodeTabs();
        const int index = rest.toInt();
        if (index < 0 || index >= tabs.size())
            return Error("no such tab");
        if (verb == "select") {
            tabs[index].Pages->setCurrentIndex(tabs[index].Index);
            return ok;
        }
        return {{"text", tabs[index].Editor->toPlainText()}};
    }
    if (verb == "type") {
        const QList<TCodeTab> tabs = CodeTabs();
        for (const TCodeTab& tab : tabs)
            if (tab.Pages->currentIndex() == tab.Index) {
                tab.Editor->moveCursor(QTextCursor::End);
                tab.Editor->insertPlainText(QString(rest).replace("\\n", "\n"));
                return ok;
            }
        return Error("no current code tab");
    }
    if (verb == "action") {
        QWidget* window = MainWindow();
        for (QAction* action : window ? window->findChildren<QAction*>() : QList<QAction*>())
            if (Plain(action->text()) == rest) {
                QTimer::singleShot(0, action, &QAction::trigger);
                return ok;
            }
        return Error("no action " + rest);
    }
    if (verb == "click") {
        QAbstractButton* button = FindButton(rest);
        if (!button)
            return Error("no button " + rest);
        QTimer::singleShot(0, button, &QAbstractButton::click);
        return ok;
    }
    if (verb == "filename") {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return Error("no file dialog");
        dialog->selectFile(rest);
        QTimer::singleShot(0, dialog, &QDialog::accept);
        return ok;
    }
    if (verb == "resize") {
        QWidget* window = MainWindow();
        if (!window)
            return Error("no window");
        window->resize(rest.section(' ', 0, 0).toInt(), rest.section(' ', 1, 1).toInt());
        return ok;
    }
    if (verb == "signal") {
        ::kill(::getpid(), rest.toInt());
        return ok;
    }
    return Error("unknown request " + verb);
}

void StartDriver() {
    const QString name = qEnvironmentVariable("ZEM_TEST_DRIVER");
    if (name.isEmpty())
        return;
    auto* server = new QLocalServer(qApp);
    server->setSocketOptions(QLocalServer::WorldAccessOption);
    if (!server->listen(name)) {
        std::fprintf(stderr, "zem test driver: cannot listen on %s\n", qPrintable(name));
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    const QString line = QString::fromUtf8(socket->readLine()).chopped(1);
                    socket->write(QJsonDocument(Serve(line)).toJson(QJsonDocument::Compact) + '\n');
                    socket->flush();
                }
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
