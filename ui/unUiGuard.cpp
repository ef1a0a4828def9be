#include "unUiGuard.h"

#include "unKivAssert.h"

#include <QMessageBox>
#include <QWidget>

#include <cstdio>

#include <malloc.h>

namespace kiv::ui {

namespace {

TErrorPresenter& Presenter() {
    static TErrorPresenter presenter;
    return presenter;
}

TErrorLogger& Logger() {
    static TErrorLogger logger;
    return logger;
}

// A second error while reporting the first must not start a chain of boxes.
bool& Reporting() {
    static bool reporting = false;
    return reporting;
}

// A box on a platform that nobody sees would wait for a click for ever.
bool CanShowBoxes() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

TErrorPresenter SetErrorPresenter(TErrorPresenter presenter) {
    return std::exchange(Presenter(), std::move(presenter));
}

TErrorLogger SetErrorLogger(TErrorLogger logger) {
    return std::exchange(Logger(), std::move(logger));
}

bool ShowErrorBox(QWidget* parent, const std::string& text) noexcept {
    try {
        const QString message = QString::fromStdString(text);
        if (Presenter())
            Presenter()(parent, message);
        else if (CanShowBoxes())
            QMessageBox::critical(parent, QCoreApplication::applicationName(), message);
        else
            return false;
        return true;
    } catch (...) {
        // The caller says the text elsewhere; why the box failed goes beside it.
        kiv::NoteSwallowed("ShowErrorBox");
        return false;
    }
}

void ReportHandlerError(QWidget* parent, const std::string& text) noexcept {
    if (Reporting()) {
        std::fprintf(stderr, "Zem_Developer: %s\n", text.c_str());
        return;
    }
    Reporting() = true;
    try {
        if (Logger())
            Logger()(text);
    } catch (...) {
        std::fprintf(stderr, "Zem_Developer: %s\n", text.c_str());
    }
    if (!ShowErrorBox(parent, text))
        std::fprintf(stderr, "Zem_Developer: %s\n", text.c_str());
    Reporting() = false;
}

void ShowError(QWidget* parent, const QString& text) noexcept {
    const QByteArray bytes = text.toUtf8();
    const std::string message(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!ShowErrorBox(parent, message))
        std::fprintf(stderr, "Zem_Developer: %s\n", message.c_str());
}

TZemApplication::TZemApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The allocator would otherwise raise the size above which it maps
    // memory of its own to that of the largest block freed (a program file's
    // bytes): an editor's text buffer that grows past it is then copied whole
    // at each growth, a stall of tens of milliseconds, where a mapped one is
    // only remapped.
    (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

bool TZemApplication::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    Guarded(qobject_cast<QWidget*>(receiver),
            [&] { result = QApplication::notify(receiver, event); });
    return result;
}

} // namespace kiv::ui
