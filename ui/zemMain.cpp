#include "zemMain.h"

#include "unCommandLine.h"
#include "unDocuments.h"
#include "unHomeFolder.h"
#include "unKivGlobals.h"
#include "unMemo.h"
#include "unUiGuard.h"
#include "zemDeveloper.h"
#include "zemInstall.h"
#include "zemfDeveloper.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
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
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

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

// Zem_Developer's own options beside the family's switches; Qt's options are
// taken as they are and handed on to Qt.
constexpr kiv::TCommandOption Options[] = {
    {"--zem-screenshot", true}, // a hidden aid for the documentation, see TakeScreenshot
    {"-platform", true},        {"-platformtheme", true}, {"-plugin", true},
    {"-style", true},           {"-stylesheet", true},    {"-session", true},
    {"-qwindowgeometry", true}, {"-qwindowtitle", true},  {"-qwindowicon", true},
    {"-display", true},         {"-geometry", true},      {"-reverse", false},
};

std::string Usage() {
    const std::string home = kiv::ProgramHomeFolder();
    return "Usage: Zem_Developer [OPTION]... [-SWITCH]... [FILE]...\n"
           "\n"
           "The workbench of the Zem family: schemas of frames and code, programs of the Zem\n"
           "language and their runs, the chat, the commands console, the modules of the core\n"
           "service (org.zem.Core on the session bus) and tasks for it. FILEs are Zem\n"
           "programs for the window to open, each in a tab of its own (the last one is\n"
           "the active tab); each must exist.\n"
           "\n"
           "  -h, --help     show this text and exit\n"
           "  -V, --version  show the version and exit\n"
           "  --             end of options and switches\n"
           "Qt's own options (-platform, -style, -session and the like) go to Qt.\n"
           "\n"
           "Switches begin with \"-\" or \"/\", in any letter case.\n"
           "  -INSTALL   put this program into the desktop's application menu and let the\n"
           "             session bus start the zem-core beside it, for the current user\n"
           "             (files under $XDG_DATA_HOME: applications/, icons/, dbus-1/\n"
           "             services/), and end at once\n"
           "  -DEBUG, -SILENT, -CONSOLE, -NOSPLASH, -TEACH, -TEST, -UNINSTALL, -START, -STOP\n"
           "             accepted; they change nothing\n"
           "\n"
           "Configuration and log: " +
           home + "Configs/Zem_Developer.config and " + home +
           "Logs/Zem_Developer.log\n"
           "(the folder is ZEM_HOME when set, else the program's folder when writable, else\n"
           "$XDG_DATA_HOME/Zem_Developer/).\n"
           "SIGTERM, SIGINT and SIGHUP close the window as its close button does, without\n"
           "asking: unsaved programs are kept in " +
           home +
           "Recovery/ and come back at the next start.\n"
           "Exit status: 0 when the window closed, 1 on a failure, 2 on a usage error or\n"
           "without a display.\n";
}

// The INSTALL switch: the developer class as designed, then the per-user
// desktop files of this build. No window, no program object, and so no
// "Configs" or "Logs" folder.
int Install() {
    try {
        zem::CreateDeveloperFactory();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Zem_Developer: %s\n", e.what());
        return 1;
    }
    const kiv::Result<std::vector<std::string>> written =
        zem::InstallForUser(kiv::UserDataFolder(), kiv::ExePath());
    if (written.failed()) {
        std::fprintf(stderr, "Zem_Developer: -INSTALL: %s; nothing installed\n",
                     written.status().message().c_str());
        return 1;
    }
    for (const std::string& path : written.get())
        std::printf("Zem_Developer: installed %s\n", path.c_str());
    return 0;
}

// The program files as absolute paths; the first that does not exist is told
// in one line.
std::optional<std::vector<std::string>> StartFiles(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(argument, error);
        if (error || !std::filesystem::is_regular_file(path, error)) {
            std::fprintf(stderr, "Zem_Developer: %s: %s\n", argument.c_str(),
                         error ? error.message().c_str() : "not a file");
            return std::nullopt;
        }
        files.push_back(path.lexically_normal().string());
    }
    return files;
}

// A connection step stuck on a bus that does not answer holds Qt's bus thread,
// which the process's exit would wait for. Everything is saved by then (the
// window's close steps ran): leave at once.
int Leave(int code) {
    if (TZemWorkbench::LinkStuck()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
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
    while (window->Running()) // the run's reports come from its worker
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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

// The main window, created and initialised; nullptr after a failure (reported).
TfmDeveloperZem* CreateMainWindow() {
    TfmDeveloperZem* window = nullptr;
    try {
        window = CreateForm<TfmDeveloperZem>();
    } catch (const std::exception& e) {
        kiv::ui::ReportHandlerError(nullptr, e.what());
        return nullptr;
    }
    if (!kiv::ui::Guarded(window, [&] { window->Initialize(); })) {
        window->FreeForm();
        return nullptr;
    }
    return window;
}

// A shutdown signal, once in the pipe, closes the window in order.
std::unique_ptr<QSocketNotifier> WatchShutdownSignals(TfmDeveloperZem* window) {
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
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
    return notifier;
}

} // namespace

int ZemDeveloperMain(int argc, char** argv) {
    kiv::SetCommandLine(argc, argv);
    const kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, Options, kiv::IsFamilySwitch);
    if (const std::optional<int> status = kiv::AnswerCommonOptions(line, "Zem_Developer", Usage()))
        return *status;
    const QString screenshot =
        QString::fromStdString(line.Value("--zem-screenshot").value_or(std::string()));

    if (kiv::FindCmdLineSwitch("INSTALL"))
        return Install();

    std::optional<std::vector<std::string>> files = StartFiles(line.Arguments);
    if (!files)
        return 1;

    if (!HasDisplay()) {
        std::fprintf(stderr, "Zem_Developer: no display; run it in a desktop session, or under "
                             "a virtual one with: xvfb-run -a Zem_Developer\n");
        return 2;
    }

    kiv::ui::TZemApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zem_Developer"));
    // The desktop matches the window to its menu entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.zem.Developer"));
    QApplication::setWindowIcon(ProgramIcon());

    // From here on a shutdown signal waits in the pipe until the window can
    // close in order.
    const bool signalsInstalled = InstallShutdownSignals();
    TfmDeveloperZem* window = CreateMainWindow();
    if (!window)
        return Leave(1);
    std::unique_ptr<QSocketNotifier> notifier;
    if (signalsInstalled)
        notifier = WatchShutdownSignals(window);
    if (!files->empty()) {
        QStringList paths;
        for (const std::string& file : *files)
            paths << QString::fromStdString(file);
        kiv::ui::Guarded(window, [&] { window->Documents->OpenFiles(paths); });
    }
    window->show();
    if (!screenshot.isEmpty())
        QTimer::singleShot(400, window, [window, screenshot] {
            kiv::ui::Guarded(window, [&] { TakeScreenshot(window, screenshot); });
        });
    const int result = QApplication::exec();
    notifier.reset();
    window->FreeForm();
    return Leave(result);
}
