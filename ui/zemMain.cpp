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
#include <QEvent>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>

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

// Closes a box or dialog as its Cancel would.
void CloseBox(QWidget* widget) {
    if (auto* dialog = qobject_cast<QDialog*>(widget))
        dialog->reject();
    else
        widget->close();
}

// Ends every modal loop: closes each window but the main one.
void CloseBoxes(QWidget* mainWindow) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != mainWindow && widget->isVisible())
            CloseBox(widget);
}

// The watch of the shutdown signals, from before the main window is made until
// after it is freed. A signal closes every box and dialog that is up, and each
// that opens after it: nobody is there to answer them. In the event loop the
// first signal also closes the window in order; at any other time the steps
// under way go on, and a later signal starts nothing again.
class TShutdownWatch : public QObject {
public:
    enum class TPhase { Starting, Running, Closing };

    // `fd` is the pipe's reading end; -1 watches nothing.
    explicit TShutdownWatch(int fd) : fd_(fd) {
        if (fd_ < 0)
            return;
        auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { Check(); });
        qApp->installEventFilter(this);
    }
    ~TShutdownWatch() override { qApp->removeEventFilter(this); }

    void SetWindow(TfmDeveloperZem* window) { window_ = window; }
    void SetPhase(TPhase phase) { phase_ = phase; }
    bool Requested() const { return requested_; }

    // Takes the signals waiting in the pipe: outside an event loop nothing
    // else does.
    void Check() {
        char bytes[16];
        bool got = false;
        while (fd_ >= 0 && ::read(fd_, bytes, sizeof bytes) > 0)
            got = true;
        if (got)
            Handle();
    }

    // Modified tabs go to the recovery folder and the close asks nothing;
    // once, whenever the signal came.
    void PrepareWindow() {
        if (prepared_ || !window_)
            return;
        prepared_ = true;
        TfmDeveloperZem* window = window_;
        kiv::ui::Guarded(window, [window] {
            window->PrepareShutdown();
            window->close();
        });
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (requested_ && event->type() == QEvent::Show && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (widget->isWindow() && widget != window_ &&
                (qobject_cast<QDialog*>(widget) || widget->isModal())) {
                // Later: while it shows, its own loop has not begun.
                QPointer<QWidget> box(widget);
                QMetaObject::invokeMethod(
                    this,
                    [box] {
                        if (box && box->isVisible())
                            CloseBox(box);
                    },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(object, event);
    }

private:
    void Handle() {
        const bool first = !requested_;
        requested_ = true;
        CloseBoxes(window_);
        if (!first || phase_ != TPhase::Running)
            return;
        PrepareWindow();
        // Not quit(): a close already under way, whose question was just
        // closed, would refuse it.
        QCoreApplication::exit(0);
    }

    int fd_ = -1;
    QPointer<TfmDeveloperZem> window_;
    TPhase phase_ = TPhase::Starting;
    bool requested_ = false;
    bool prepared_ = false;
};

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
           "the active tab). A FILE that does not exist opens in a new empty tab marked\n"
           "\"(new)\", and the window says so on its \"Сообщения\" page and in the log; the\n"
           "tab's first save creates the file and says so. A FILE that cannot be opened\n"
           "(a folder, a FIFO, a device) is reported in the window, and the others still\n"
           "open.\n"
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

struct TStartFile {
    std::string Path; // absolute
    bool Exists = false;
};

// The program files as absolute paths, each with whether anything is there
// (a link that leads nowhere counts: opening it says why it cannot be used).
// Answers nothing, after one line, only when the working folder is gone.
std::optional<std::vector<TStartFile>> StartFiles(const std::vector<std::string>& arguments) {
    std::vector<TStartFile> files;
    for (const std::string& argument : arguments) {
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(argument, error);
        if (error) {
            std::fprintf(stderr, "Zem_Developer: %s: %s\n", argument.c_str(),
                         error.message().c_str());
            return std::nullopt;
        }
        const bool exists = std::filesystem::symlink_status(path, error).type() !=
                            std::filesystem::file_type::not_found;
        files.push_back({path.lexically_normal().string(), exists});
    }
    return files;
}

// Opens the program files in the window as File -> Open would (what cannot be
// opened is reported, the others still open); a file that is not there gets a
// new tab that its first save creates. The last one is the active tab.
void OpenStartFiles(TfmDeveloperZem* window, const std::vector<TStartFile>& files) {
    for (const TStartFile& file : files) {
        const QString path = QString::fromStdString(file.Path);
        kiv::ui::Guarded(window, [&] {
            if (file.Exists)
                window->Documents->OpenFile(path);
            else
                window->Documents->NewForFile(path);
        });
    }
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

} // namespace

QTranslator* InstallQtTranslations(const QLocale& locale) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

int ZemDeveloperMain(int argc, char** argv) {
    kiv::SetCommandLine(argc, argv);
    const kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, Options, kiv::IsFamilySwitch);
    if (const std::optional<int> status = kiv::AnswerCommonOptions(line, "Zem_Developer", Usage()))
        return *status;
    const QString screenshot =
        QString::fromStdString(line.Value("--zem-screenshot").value_or(std::string()));

    if (kiv::FindCmdLineSwitch("INSTALL"))
        return Install();

    const std::optional<std::vector<TStartFile>> files = StartFiles(line.Arguments);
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
    (void)InstallQtTranslations(QLocale::system());

    // From here until the window is gone a shutdown signal is taken: in the
    // event loop, in a box's loop, or by the checks between the steps.
    TShutdownWatch watch(InstallShutdownSignals() ? signalPipe[0] : -1);
    TfmDeveloperZem* window = CreateMainWindow();
    if (!window)
        return Leave(1);
    watch.SetWindow(window);
    watch.Check();
    // Shown first: what cannot be opened is reported in the open window. The
    // files open after a signal too, so that the session keeps them.
    if (!watch.Requested())
        window->show();
    OpenStartFiles(window, *files);
    watch.Check();
    int result = 0;
    if (!watch.Requested()) {
        if (!screenshot.isEmpty())
            QTimer::singleShot(400, window, [window, screenshot] {
                kiv::ui::Guarded(window, [&] { TakeScreenshot(window, screenshot); });
            });
        watch.SetPhase(TShutdownWatch::TPhase::Running);
        result = QApplication::exec();
    }
    if (watch.Requested())
        watch.PrepareWindow();
    watch.SetPhase(TShutdownWatch::TPhase::Closing);
    window->FreeForm();
    return Leave(result);
}
