#include "zemMain.h"

#include "unDocuments.h"
#include "unHomeFolder.h"
#include "unKivGlobals.h"
#include "unMemo.h"
#include "unUiGuard.h"
#include "zemDeveloper.h"
#include "zemfDeveloper.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

// The self-pipe of the shutdown signals: the handler only writes one byte.
int signalPipe[2] = {-1, -1};

extern "C" void OnShutdownSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallShutdownSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnShutdownSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}

// Ends every modal loop and closes the main window, as its close button would.
void CloseForShutdown(QWidget* mainWindow) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == mainWindow || !widget->isVisible())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
        else
            widget->close();
    }
    if (mainWindow)
        mainWindow->close();
    QCoreApplication::quit();
}

// A word of the command line that is one of the program's switches.
bool IsSwitch(const char* word) {
    if (word[0] != '-' && word[0] != '/')
        return false;
    for (const char* name : {"INSTALL", "DEBUG", "SILENT", "CONSOLE", "NOSPLASH", "TEACH"})
        if (strcasecmp(word + 1, name) == 0)
            return true;
    return false;
}

// The program files named on the command line: every word that is no switch
// and does not start with "-" ("/INSTALL" is a switch, "/home/a.zem" a file).
QStringList FileArguments(int argc, char** argv) {
    QStringList files;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-' && !IsSwitch(argv[i]))
            files << QString::fromLocal8Bit(argv[i]);
    return files;
}

void PrintHelp() {
    std::printf(
        "Usage: Zem_Developer [-INSTALL] [-DEBUG] [-SILENT] [-CONSOLE] [-NOSPLASH] [-TEACH] "
        "[FILE...]\n"
        "\n"
        "The workbench of the Zem family: schemas of frames and code, programs of the Zem\n"
        "language and their runs, the chat, the commands console, the modules of the core\n"
        "service (org.zem.Core on the session bus) and tasks for it.\n"
        "\n"
        "Switches begin with \"-\" or \"/\", in any letter case. Each FILE (a Zem program)\n"
        "opens in a tab of its own; the last one is the active tab.\n"
        "  -INSTALL   set up the developer class (org.zem.Developer) and end at once\n"
        "  -DEBUG, -SILENT, -CONSOLE, -NOSPLASH, -TEACH   accepted; they change nothing\n"
        "  --help     this text\n"
        "\n"
        "Configuration and log: %sConfigs/Zem_Developer.config and %sLogs/Zem_Developer.log\n"
        "(the folder is ZEM_HOME when set, else the program's folder when writable, else\n"
        "$XDG_DATA_HOME/Zem_Developer/).\n"
        "SIGTERM, SIGINT and SIGHUP close the window as its close button does, without asking:\n"
        "unsaved programs are kept in %sRecovery/ and come back at the next start.\n",
        kiv::ProgramHomeFolder().c_str(), kiv::ProgramHomeFolder().c_str(),
        kiv::ProgramHomeFolder().c_str());
}

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The program's icon: a "Z" on a rounded square.
QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x1F, 0x4E, 0x79));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        QFont font(QStringLiteral("Sans"));
        font.setBold(true);
        font.setPixelSize(size * 3 / 4);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("Z"));
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A hidden aid for the documentation: plays a short session in the window and
// saves a picture of it (the chat, then the log after a run) to `path`.
void TakeScreenshot(TfmDeveloperZem* window, const QString& path) {
    window->resize(980, 640);
    window->Align()->SetExtent(window->MessagesPanel, 250);
    window->Align()->SetExtent(window->ObjectsPanel, 170);
    window->Align()->SetExtent(window->ToolsPanel, 60);
    window->Align()->Realign();
    for (const char* line : {"Привет!", "Как ты работаешь?", "Покажи программу"})
        window->ChatControl->ProcessLine(line, -1);
    window->CentrePages->setCurrentIndex(0);
    window->RunCurrentCode();
    window->BottomPages->setCurrentWidget(window->ChatPage);
    const QPixmap chat = window->grab();
    window->BottomPages->setCurrentWidget(window->LogsPage);
    const QPixmap log = window->grab();
    QPixmap picture(chat.width() + log.width() + 12, std::max(chat.height(), log.height()));
    picture.fill(QColor(0x60, 0x60, 0x60));
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, chat);
    painter.drawPixmap(chat.width() + 12, 0, log);
    painter.end();
    if (!picture.save(path))
        std::fprintf(stderr, "Zem_Developer: cannot write %s\n", path.toLocal8Bit().constData());
    window->close();
}

} // namespace

int ZemDeveloperMain(int argc, char** argv) {
    kiv::SetCommandLine(argc, argv);
    QString screenshot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp();
            return 0;
        }
        if (std::strncmp(argv[i], "--zem-screenshot=", 17) == 0)
            screenshot = QString::fromLocal8Bit(argv[i] + 17);
    }

    // The switch only sets up the server: no window, no program object, and so
    // no "Configs" or "Logs" folder.
    if (kiv::FindCmdLineSwitch("INSTALL")) {
        QCoreApplication app(argc, argv);
        try {
            zem::CreateDeveloperFactory();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Zem_Developer: %s\n", e.what());
            return 1;
        }
        return 0;
    }

    if (!HasDisplay()) {
        std::fprintf(stderr, "Zem_Developer: no display; run it in a desktop session, or under "
                             "a virtual one with: xvfb-run -a Zem_Developer\n");
        return 2;
    }

    kiv::ui::TZemApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zem_Developer"));
    QApplication::setWindowIcon(ProgramIcon());

    // From here on a shutdown signal waits in the pipe until the window can
    // close in order.
    const bool signalsInstalled = InstallShutdownSignals();
    TfmDeveloperZem* window = nullptr;
    try {
        window = CreateForm<TfmDeveloperZem>();
    } catch (const std::exception& e) {
        kiv::ui::ReportHandlerError(nullptr, e.what());
        return 1;
    }
    if (!kiv::ui::Guarded(window, [&] { window->Initialize(); })) {
        window->FreeForm();
        return 1;
    }

    std::unique_ptr<QSocketNotifier> notifier;
    if (signalsInstalled) {
        notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, window, [window] {
            char bytes[16];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            kiv::ui::Guarded(window, [window] {
                // Nobody can answer a question now: unsaved texts go to the
                // recovery folder instead.
                window->PrepareShutdown();
                CloseForShutdown(window);
            });
        });
    }

    // Qt has taken its own options out of argv by now.
    const QStringList files = FileArguments(argc, argv);
    if (!files.isEmpty())
        kiv::ui::Guarded(window, [&] { window->Documents->OpenFiles(files); });
    window->show();
    if (!screenshot.isEmpty())
        QTimer::singleShot(400, window, [window, screenshot] {
            kiv::ui::Guarded(window, [&] { TakeScreenshot(window, screenshot); });
        });
    const int result = QApplication::exec();
    notifier.reset();
    window->FreeForm();
    return result;
}
